/*
 * Turns media files into clips whose frames are spans into one byte buffer. Both loaders read the
 * whole file through readFile and fill a local clip, which is moved to the caller's object only on
 * success, so a failed load leaves that object as it was. Video goes through splitAnnexB and then
 * groupAccessUnits; audio is cut at fixed sizes or along its ADTS headers. Spans hold offsets, not
 * pointers, so they stay valid when the clip is moved, but they mean nothing without its data.
 */
#include "devsim/media/clip.h"

#include <fstream>

#include "rtsp/nal_units.h"

namespace devsim {
namespace {

constexpr std::size_t kMaxClipBytes = 256u << 20;  // refuse files beyond 256 MiB
constexpr int kG711FrameSamples = 160;             // 20 ms at 8 kHz
constexpr std::size_t kG726FrameBytes = 80;        // 20 ms at 32 kbit/s
constexpr int kAacFrameSamples = 1024;
// Indexed by the four-bit rate index of an ADTS header. That index can reach 15, so it must be
// checked against 13 first.
constexpr int kAdtsSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};

bool readFile(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    in.seekg(0, std::ios::end);
    // If the position cannot be told, tellg gives -1, which turns into a huge unsigned size and is
    // refused by the limit below.
    const auto size = static_cast<std::size_t>(in.tellg());
    if (size == 0 || size > kMaxClipBytes) {
        if (error) *error = "bad size of " + path;
        return false;
    }
    in.seekg(0);
    out->resize(size);
    in.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(in.gcount()) == size;
}

bool isVcl(VideoCodec codec, int type) {
    return codec == VideoCodec::H264 ? nal::H264IsSlice(type) : nal::H265IsSlice(type);
}

// True for NAL units that open a new access unit when the current one already has a slice.
bool opensAccessUnit(VideoCodec codec, int type, const uint8_t* unit, std::size_t length) {
    if (codec == VideoCodec::H264) {
        if (type == nal::kH264Sei || type == nal::kH264Sps || type == nal::kH264Pps ||
            type == nal::kH264Aud)
            return true;
        // A further slice of the same picture is not a first slice, so a picture of several slices
        // stays in one access unit.
        return nal::H264FirstSliceOfPicture(unit, length);
    }
    if (type == nal::kH265Vps || type == nal::kH265Sps || type == nal::kH265Pps ||
        type == nal::kH265Aud || type == nal::kH265PrefixSei)
        return true;
    return nal::H265FirstSliceOfPicture(unit, length);
}

}  // namespace

int nalType(VideoCodec codec, uint8_t firstByte) {
    return codec == VideoCodec::H264 ? nal::H264Type(firstByte) : nal::H265Type(firstByte);
}

// Each NAL unit ends where the next 00 00 01 begins. A four-byte start code leaves its extra zero
// at the end of the unit before it, and finish trims it. For 00 00 00 01 67 42 00 00 00 01 68 the
// spans are {4, 2} and {10, 1}. Bytes before the first start code are skipped and empty units are
// dropped, so a returned span has at least one byte.
std::vector<ByteSpan> splitAnnexB(const uint8_t* data, std::size_t length) {
    std::vector<ByteSpan> nals;
    std::size_t start = 0;
    bool inNal = false;
    auto finish = [&](std::size_t end) {
        while (end > start && data[end - 1] == 0) --end;
        if (end > start) nals.push_back({start, end - start});
    };
    for (std::size_t i = 0; i + 3 <= length;) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (inNal) finish(i);
            start = i + 3;
            inNal = true;
            i += 3;
        } else {
            ++i;
        }
    }
    if (inNal) finish(length);
    return nals;
}

// Parameter sets and SEI wait in the current unit until their slice arrives: SPS, PPS, IDR, P, P,
// each picture being one slice, gives three units, the first holding SPS, PPS and IDR. Reads the
// first byte of each unit, so spans must not be empty.
std::vector<std::vector<ByteSpan>> groupAccessUnits(VideoCodec codec, const uint8_t* data,
                                                    const std::vector<ByteSpan>& nals) {
    std::vector<std::vector<ByteSpan>> units;
    std::vector<ByteSpan> current;
    bool hasSlice = false;
    for (const ByteSpan& nal : nals) {
        const uint8_t* p = data + nal.offset;
        const int type = nalType(codec, p[0]);
        if (hasSlice && opensAccessUnit(codec, type, p, nal.length)) {
            units.push_back(std::move(current));
            // A moved-from vector has no specified content, so it is cleared before reuse.
            current.clear();
            hasSlice = false;
        }
        current.push_back(nal);
        if (isVcl(codec, type)) hasSlice = true;
    }
    // Units at the end of the stream with no slice after them make no frame and are dropped.
    if (hasSlice) units.push_back(std::move(current));
    return units;
}

bool loadVideoClip(const std::string& path, VideoCodec codec, VideoClip* out, std::string* error) {
    VideoClip clip;
    clip.codec = codec;
    if (!readFile(path, &clip.data, error)) return false;
    const auto nals = splitAnnexB(clip.data.data(), clip.data.size());
    clip.frames = groupAccessUnits(codec, clip.data.data(), nals);
    // NAL unit types in output order: VPS, SPS, PPS. H.264 has no VPS, so its first entry is -1
    // and is skipped.
    const int wanted[3] = {codec == VideoCodec::H265 ? 32 : -1, codec == VideoCodec::H265 ? 33 : 7,
                           codec == VideoCodec::H265 ? 34 : 8};
    for (int type : wanted) {
        if (type < 0) continue;
        for (const ByteSpan& nal : nals) {
            if (nalType(codec, clip.data[nal.offset]) == type) {
                clip.parameterSets.push_back(nal);
                break;
            }
        }
    }
    if (clip.frames.empty()) {
        if (error) *error = "no video frames in " + path;
        return false;
    }
    *out = std::move(clip);
    return true;
}

// AudioCodec::None matches no branch below, so it ends as a clip without frames and fails.
bool loadAudioClip(const std::string& path, AudioCodec codec, AudioClip* out, std::string* error) {
    AudioClip clip;
    clip.codec = codec;
    if (!readFile(path, &clip.data, error)) return false;
    if (codec == AudioCodec::Pcma || codec == AudioCodec::Pcmu) {
        clip.sampleRate = 8000;
        clip.samplesPerFrame = kG711FrameSamples;
        // G.711 has one byte per sample. A tail shorter than a frame is dropped: 400 bytes give
        // frames at 0 and 160, and the last 80 bytes are not played.
        for (std::size_t off = 0; off + kG711FrameSamples <= clip.data.size();
             off += kG711FrameSamples) {
            clip.frames.push_back({off, static_cast<std::size_t>(kG711FrameSamples)});
        }
    } else if (codec == AudioCodec::G726) {
        clip.sampleRate = 8000;
        clip.samplesPerFrame = kG711FrameSamples;
        // At four bits per sample, 80 bytes hold the same 160 samples as a G.711 frame.
        for (std::size_t off = 0; off + kG726FrameBytes <= clip.data.size();
             off += kG726FrameBytes) {
            clip.frames.push_back({off, kG726FrameBytes});
        }
    } else if (codec == AudioCodec::Aac) {
        clip.samplesPerFrame = kAacFrameSamples;
        const auto& d = clip.data;
        std::size_t off = 0;
        while (off + 7 <= d.size()) {
            if (d[off] != 0xFF || (d[off + 1] & 0xF0) != 0xF0) break;  // lost sync: stop
            // The bit is set when there is no CRC; a CRC adds two bytes to the seven of the
            // header.
            const bool crc = !(d[off + 1] & 0x01);
            const std::size_t header = crc ? 9 : 7;
            // The 13-bit length counts the header too. Bytes 3 to 5 with length bits 0, 0x20 and 0
            // give 256, so without a CRC the frame is 249 bytes from off + 7.
            const std::size_t frameLen =
                ((d[off + 3] & 0x03u) << 11) | (d[off + 4] << 3) | (d[off + 5] >> 5);
            // Requiring more than a header also makes off advance on each pass. A last frame cut
            // short by the end of the file is left out.
            if (frameLen <= header || off + frameLen > d.size()) break;
            // The first frame sets the format for the whole clip; later headers are read only for
            // sync, CRC and length.
            if (clip.frames.empty()) {
                const int profile = d[off + 2] >> 6;
                const int rateIndex = (d[off + 2] >> 2) & 0x0F;
                const int channels = ((d[off + 2] & 0x01) << 2) | (d[off + 3] >> 6);
                // No frame has been stored yet, so this ends in the "no audio frames" error.
                if (rateIndex >= 13) break;
                clip.sampleRate = kAdtsSampleRates[rateIndex];
                clip.channels = channels > 0 ? channels : 1;
                // Five bits of object type (profile plus one), four of rate index, four of
                // channels. AAC LC at 48 kHz in stereo has profile 1, index 3 and 2 channels,
                // which gives 0x1190.
                clip.aacConfig = static_cast<uint16_t>(((profile + 1) << 11) | (rateIndex << 7) |
                                                       (channels << 3));
            }
            clip.frames.push_back({off + header, frameLen - header});
            off += frameLen;
        }
    }
    if (clip.frames.empty()) {
        if (error) *error = "no audio frames in " + path;
        return false;
    }
    *out = std::move(clip);
    return true;
}

}  // namespace devsim
