// AudioDecoder: G.711 A/mu-law, G.726 (16/24/32/40 kbit/s), AAC in ADTS and 16-bit PCM frames in,
// signed 16-bit mono samples out at the codec's rate. Owned by one stream's decode thread.
#pragma once

#include <cstdint>
#include <vector>

#include "player/codec/av_util.h"

namespace mirelo {

// True for the ORV_AUDIO_* codes the decoder takes.
bool isKnownAudioCode(int code);
bool isAacCode(int code);

class AudioDecoder {
  public:
    explicit AudioDecoder(int code);

    bool valid() const { return code_ == 20 || context_ != nullptr; }
    int code() const { return code_; }

    // Decodes one frame; the samples are appended to out and rate is set. False on an error.
    bool decode(const uint8_t* data, size_t size, std::vector<int16_t>& out, int& rate);

  private:
    bool open(const std::vector<uint8_t>& extradata);
    bool convert(const AVFrame& frame, std::vector<int16_t>& out);

    int code_;
    bool rawAac_ = false;  // opened with a config for AAC frames without ADTS headers
    CodecContextPtr context_;
    PacketPtr packet_;
    FramePtr frame_;
    SwrPtr swr_;
    int swrRate_ = 0;
    int swrFormat_ = -1;
    int swrChannels_ = 0;
    std::vector<uint8_t> padded_;
};

}  // namespace mirelo
