/*
 * Translates a stream's payload type, codec name and clock rate into player codes by direct
 * comparison and two small tables; input that matches nothing passes through as its payload type.
 */
#include "live/codec_codes.h"

namespace rtsp_access {
namespace {

struct RateCode {
    uint32_t clockRate;
    int code;
};
constexpr RateCode kDynamicAudioRates[] = {
    {8000, 33}, {16000, 34}, {22050, 35}, {24000, 36}, {32000, 37}, {44100, 38}, {48000, 39},
};

struct NameCode {
    std::string_view name;
    int code;
};
constexpr NameCode kG726Names[] = {
    {"G726-16", 4},
    {"G726-24", 5},
    {"G726-32", 6},
    {"G726-40", 7},
};

}  // namespace

int VideoCodecCode(int payloadType, std::string_view codecName) {
    if (payloadType == kVideoCodeH264 && codecName == "H265") return kVideoCodeH265;
    return payloadType;
}

int AudioCodecCode(int payloadType, uint32_t clockRate, std::string_view codecName) {
    int code = payloadType;
    if (payloadType == 8) {
        code = kAudioCodeAlaw;
    } else if (payloadType == 0) {
        code = kAudioCodeUlaw;
    } else if (payloadType == kAudioDynamicPayloadType) {
        // A rate missing from the table, such as 11025, leaves the code at 97.
        for (const RateCode& rate : kDynamicAudioRates) {
            if (rate.clockRate == clockRate) code = rate.code;
        }
    }
    // This runs last so the name overrides the rate: type 97 at 8000 Hz first gives 33, then
    // "G726-32" makes it 6.
    for (const NameCode& name : kG726Names) {
        if (name.name == codecName) code = name.code;
    }
    return code;
}

}  // namespace rtsp_access
