// RAII owners for FFmpeg and swscale objects, used by every part of the player.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace mirelo {

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwsDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct ParserDeleter {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};

using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserDeleter>;

// A decoded picture shared between the decode thread, the display thread and snapshots.
using SharedFrame = std::shared_ptr<const AVFrame>;

inline FramePtr allocFrame() { return FramePtr(av_frame_alloc()); }
inline PacketPtr allocPacket() { return PacketPtr(av_packet_alloc()); }

// A new reference to the same picture data, owned by a shared pointer.
inline SharedFrame shareFrame(const AVFrame* src) {
    FramePtr copy = allocFrame();
    if (!copy || av_frame_ref(copy.get(), src) < 0) return nullptr;
    return SharedFrame(copy.release(), [](const AVFrame* f) {
        AVFrame* p = const_cast<AVFrame*>(f);
        av_frame_free(&p);
    });
}

}  // namespace mirelo
