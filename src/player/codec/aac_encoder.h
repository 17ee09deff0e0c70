// AacEncoder: 16-bit mono samples in, AAC-LC frames out (libavcodec's aac encoder); used by
// recordings to carry G.711, G.726 and PCM audio in MP4 and TS. One owner thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "player/codec/av_util.h"

namespace mirelo {

class AacEncoder {
  public:
    AacEncoder(int sampleRate, int bitRate);
    bool valid() const { return context_ != nullptr; }
    const AVCodecContext* context() const { return context_.get(); }

    // Packets carry pts in samples (time base 1 / sample rate).
    using PacketSink = std::function<bool(AVPacket& packet)>;
    bool encode(const int16_t* samples, size_t count, const PacketSink& sink);
    bool finish(const PacketSink& sink);

  private:
    bool sendFrame(const float* samples, int count, const PacketSink& sink);
    bool receive(const PacketSink& sink);

    CodecContextPtr context_;
    FramePtr frame_;
    PacketPtr packet_;
    std::vector<float> pending_;
    int64_t nextPts_ = 0;
};

}  // namespace mirelo
