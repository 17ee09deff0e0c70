// VideoDecoder: H.264 / H.265 access units in, pictures out (libavcodec). Owned and used by one
// stream's decode thread (snapshots of a skipping stream use a decoder of their own).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "player/codec/annexb.h"
#include "player/codec/av_util.h"

namespace mirelo {

class VideoDecoder {
  public:
    // threads: 0 one thread; otherwise frame and slice threading with that many threads
    // (lowDelay: slice threading only, so every picture comes out of the call that fed it).
    VideoDecoder(VideoCodec codec, int threads, bool lowDelay);

    bool valid() const { return context_ != nullptr; }
    VideoCodec codec() const { return codec_; }

    using PictureSink = std::function<void(const AVFrame& picture)>;
    // Decodes one access unit; pts travels with it to its picture. False on a decoding error.
    bool decode(const uint8_t* data, size_t size, int64_t pts, const PictureSink& sink);
    // Gives out every picture still held (end of stream), then accepts new input again.
    void drain(const PictureSink& sink);
    // Drops what is held (after a reset); the next input should be a key frame.
    void flush();

  private:
    bool receive(const PictureSink& sink);

    VideoCodec codec_;
    CodecContextPtr context_;
    PacketPtr packet_;
    FramePtr frame_;
    std::vector<uint8_t> padded_;
};

// Packs a picture as I420 planes without padding into out (converting other formats). Returns
// false when the picture cannot be converted. sws is a conversion context kept by the caller.
bool packI420(const AVFrame& picture, std::vector<uint8_t>& out, SwsPtr& sws);

}  // namespace mirelo
