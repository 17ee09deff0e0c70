#include "player/codec/aac_config.h"

#include "mirelo/mirelo.h"

namespace mirelo {
namespace {

const int kAdtsRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                            22050, 16000, 12000, 11025, 8000,  7350};

int rateIndex(int rate) {
    for (int i = 0; i < 13; ++i) {
        if (kAdtsRates[i] == rate) return i;
    }
    return 8;
}

}  // namespace

bool parseAdts(const uint8_t* data, size_t size, AdtsInfo& info) {
    if (size < 7 || data[0] != 0xff || (data[1] & 0xf6) != 0xf0) return false;
    info.headerSize = (data[1] & 1) ? 7 : 9;
    info.objectType = ((data[2] >> 6) & 3) + 1;
    info.rateIndex = (data[2] >> 2) & 0x0f;
    info.channels = ((data[2] & 1) << 2) | (data[3] >> 6);
    info.frameSize = (static_cast<size_t>(data[3] & 3) << 11) |
                     (static_cast<size_t>(data[4]) << 3) | (data[5] >> 5);
    if (info.rateIndex >= 13 || info.frameSize < info.headerSize || info.frameSize > size) {
        return false;
    }
    info.rate = kAdtsRates[info.rateIndex];
    return true;
}

int rateOfConfig(const std::vector<uint8_t>& config) {
    if (config.size() < 2) return 16000;
    const int index = ((config[0] & 7) << 1) | (config[1] >> 7);
    return index < 13 ? kAdtsRates[index] : 16000;
}

int rateOfAacCode(int code) {
    switch (code) {
        case ORV_AUDIO_AAC_8000:
            return 8000;
        case ORV_AUDIO_AAC_22050:
            return 22050;
        case ORV_AUDIO_AAC_24000:
            return 24000;
        case ORV_AUDIO_AAC_32000:
            return 32000;
        case ORV_AUDIO_AAC_44100:
            return 44100;
        case ORV_AUDIO_AAC_48000:
            return 48000;
        default:
            return 16000;
    }
}

std::vector<uint8_t> audioSpecificConfig(int code, const std::vector<uint8_t>& adtsHeader) {
    int objectType = 2;  // AAC-LC
    int index = rateIndex(rateOfAacCode(code));
    int channels = 1;
    if (adtsHeader.size() >= 7) {
        // Only the header's fields are read; its frame length need not fit.
        const uint8_t* h = adtsHeader.data();
        if (h[0] == 0xff && (h[1] & 0xf6) == 0xf0 && ((h[2] >> 2) & 0x0f) < 13) {
            objectType = ((h[2] >> 6) & 3) + 1;
            index = (h[2] >> 2) & 0x0f;
            channels = ((h[2] & 1) << 2) | (h[3] >> 6);
            if (channels == 0) channels = 1;
        }
    }
    return {static_cast<uint8_t>((objectType << 3) | (index >> 1)),
            static_cast<uint8_t>(((index & 1) << 7) | (channels << 3))};
}

}  // namespace mirelo
