// AAC framing helpers: the ADTS header (playback and most devices' frames carry one) and the
// AudioSpecificConfig for raw AAC frames (the live path removes RTP's AU headers and gives raw
// frames, announced by the codes ORV_AUDIO_AAC_8000 to _48000). Plain functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mirelo {

struct AdtsInfo {
    int rate = 0;
    int rateIndex = 0;
    int objectType = 0;
    int channels = 0;
    size_t headerSize = 0;
    size_t frameSize = 0;
};

// The header at data; false when it is not a valid ADTS header of a frame within size bytes.
bool parseAdts(const uint8_t* data, size_t size, AdtsInfo& info);

// The sampling rate of an AudioSpecificConfig made by audioSpecificConfig().
int rateOfConfig(const std::vector<uint8_t>& config);

// Sampling rate announced by an ORV_AUDIO_AAC* code (16000 for ORV_AUDIO_AAC).
int rateOfAacCode(int code);

// Two-byte AudioSpecificConfig: from the ADTS header when one is given, else AAC-LC mono at the
// code's rate.
std::vector<uint8_t> audioSpecificConfig(int code, const std::vector<uint8_t>& adtsHeader);

}  // namespace mirelo
