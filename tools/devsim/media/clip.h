// Media clips the simulator serves, loaded once at device start and shared read-only by every
// session: a video elementary stream (Annex B) cut into access units of NAL units, and an audio
// stream cut into frames (G.711, G.726: 20 ms of samples; AAC: one raw access unit from ADTS).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

enum class VideoCodec { H264, H265 };
// G726: 32 kbit/s in the little-endian packing of RTP's "G726-32" (RFC 3551).
enum class AudioCodec { None, Pcma, Pcmu, Aac, G726 };

// A piece of a clip's byte buffer.
struct ByteSpan {
    std::size_t offset = 0;
    std::size_t length = 0;
};

struct VideoClip {
    VideoCodec codec = VideoCodec::H264;
    std::vector<uint8_t> data;                  // the whole file
    std::vector<std::vector<ByteSpan>> frames;  // access units: NAL units without start codes
    std::vector<ByteSpan> parameterSets;        // first VPS (H.265), SPS and PPS, in that order
};

struct AudioClip {
    AudioCodec codec = AudioCodec::None;
    int sampleRate = 8000;
    int channels = 1;
    int samplesPerFrame = 160;
    uint16_t aacConfig = 0;  // AudioSpecificConfig (2 bytes) for AAC
    std::vector<uint8_t> data;
    std::vector<ByteSpan> frames;
};

// Splits an Annex B stream into NAL units (start codes and trailing zero bytes removed).
std::vector<ByteSpan> splitAnnexB(const uint8_t* data, std::size_t length);
// Groups NAL units into access units (a new unit starts at an access unit delimiter, a parameter
// set, a prefix SEI or a first slice, once the current unit holds a slice).
std::vector<std::vector<ByteSpan>> groupAccessUnits(VideoCodec codec, const uint8_t* data,
                                                    const std::vector<ByteSpan>& nals);
int nalType(VideoCodec codec, uint8_t firstByte);

bool loadVideoClip(const std::string& path, VideoCodec codec, VideoClip* out, std::string* error);
bool loadAudioClip(const std::string& path, AudioCodec codec, AudioClip* out, std::string* error);

}  // namespace devsim
