// The simulator's recorded media: a clip (an Annex B video elementary stream and an optional
// audio file) loaded once and split into access units and audio frames. Immutable after load, so
// every connection thread reads it without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

// One clip as found in the clip folder.
struct ClipSpec {
    std::string videoFile;     // name in the clip folder, Annex B H.264 or H.265
    uint16_t videoCodec = 96;  // 96 H.264, 150 H.265
    uint16_t width = 0;        // picture size announced in the file header
    uint16_t height = 0;
    uint16_t frameRate = 25;       // frames per second of the clip
    std::string audioFile;         // empty: no audio
    uint16_t audioType = 0;        // 19 A-law, 20 mu-law, 37 AAC ADTS, 49 PCM16
    uint32_t audioSampleRate = 0;  // Hz
};

// The clips that the build makes (tests/data/make_clips.sh).
std::vector<ClipSpec> standardClips();

// One access unit or audio frame: a byte range of the clip's data and its time.
struct MediaUnit {
    size_t offset = 0;
    size_t size = 0;
    uint32_t timeMs = 0;  // from the start of the clip
    bool key = false;     // video: the unit holds an IRAP/IDR picture
};

struct ClipMedia {
    ClipSpec spec;
    std::vector<uint8_t> video;
    std::vector<uint8_t> audio;
    std::vector<MediaUnit> videoUnits;
    std::vector<MediaUnit> audioUnits;
    uint32_t durationMs = 0;   // video frames x frame time
    uint16_t keyInterval = 0;  // frames between the first two key frames
};

// Loads and splits a clip. False (with a reason) when a file is missing or holds no frames.
bool loadClip(const std::string& folder, const ClipSpec& spec, ClipMedia& out, std::string& error);

// Splitters on byte ranges: access units (Annex B, start codes kept) and audio frames.
std::vector<MediaUnit> splitAccessUnits(const uint8_t* data, size_t size, bool h265,
                                        uint16_t frameRate);
std::vector<MediaUnit> splitAudioFrames(const uint8_t* data, size_t size, uint16_t audioType,
                                        uint32_t sampleRate);

}  // namespace devsim
