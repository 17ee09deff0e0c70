/*
 * Feeds H.264 or H.265 access units to libavcodec and hands the pictures to the caller's sink
 * during the call. decode() copies the input into a padded buffer, sends it, and lets receive()
 * read out what is ready; drain() does the same for pictures still held at the end. A decoder that
 * failed to open has a null context_, and decode() then returns false. packI420() stands apart: it
 * packs a picture into tight planes, through swscale unless it is already 8-bit planar 4:2:0.
 */
#include "player/codec/video_decoder.h"

#include <cstring>

#include "player/limits.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace mirelo {

VideoDecoder::VideoDecoder(VideoCodec codec, int threads, bool lowDelay)
    : codec_(codec), packet_(allocPacket()), frame_(allocFrame()) {
    AVCodecID id = codec == VideoCodec::H264   ? AV_CODEC_ID_H264
                   : codec == VideoCodec::H265 ? AV_CODEC_ID_HEVC
                                               : AV_CODEC_ID_NONE;
    const AVCodec* decoder = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (decoder == nullptr || !packet_ || !frame_) return;
    CodecContextPtr context(avcodec_alloc_context3(decoder));
    if (!context) return;
    if (threads > 0) {
        context->thread_count = threads;
        // Frame threads work on different pictures at once and so delay the output, which low
        // delay rules out.
        context->thread_type = lowDelay ? FF_THREAD_SLICE : (FF_THREAD_FRAME | FF_THREAD_SLICE);
    } else {
        context->thread_count = 1;
    }
    if (lowDelay) context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // A picture may come in several frames (one per slice, as the frame assembly delivers
    // multi-slice pictures); H.264's decoder then finishes it with its last slice. Frame threads
    // need whole pictures (libavcodec turns them off for chunks): the paced streams that use
    // them get whole access units from their picture assembler.
    if (lowDelay) context->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) return;
    context_ = std::move(context);
}

bool VideoDecoder::receive(const PictureSink& sink) {
    for (;;) {
        int r = avcodec_receive_frame(context_.get(), frame_.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        // An oversized picture is dropped without an error, and reading goes on.
        if (frame_->width > 0 && frame_->height > 0 && frame_->width <= kMaxPictureSide &&
            frame_->height <= kMaxPictureSide) {
            // The picture is valid only during this call, as the frame is released below; a sink
            // that keeps it needs its own reference, such as shareFrame() makes.
            sink(*frame_);
        }
        av_frame_unref(frame_.get());
    }
}

bool VideoDecoder::decode(const uint8_t* data, size_t size, int64_t pts, const PictureSink& sink) {
    if (!context_) return false;
    padded_.clear();
    appendWithStartCode(padded_, data, size);
    size_t length = padded_.size();
    padded_.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    av_packet_unref(packet_.get());
    packet_->data = padded_.data();
    packet_->size = static_cast<int>(length);
    packet_->pts = pts;
    packet_->dts = pts;
    int r = avcodec_send_packet(context_.get(), packet_.get());
    // The packet only borrowed padded_, which the next call may reallocate.
    packet_->data = nullptr;
    packet_->size = 0;
    bool ok = r >= 0 || r == AVERROR(EAGAIN);
    // Pictures are read even when the send failed, since earlier input may have left some ready.
    if (!receive(sink)) ok = false;
    return ok;
}

void VideoDecoder::drain(const PictureSink& sink) {
    if (!context_) return;
    avcodec_send_packet(context_.get(), nullptr);
    receive(sink);
    // After the null packet the decoder takes no input until it is flushed.
    avcodec_flush_buffers(context_.get());
}

void VideoDecoder::flush() {
    if (context_) avcodec_flush_buffers(context_.get());
}

bool packI420(const AVFrame& picture, std::vector<uint8_t>& out, SwsPtr& sws) {
    const int w = picture.width;
    const int h = picture.height;
    // Chroma sizes round up: a 5x3 picture has 3x2 chroma planes, so out holds 15 + 2 * 6 = 27
    // bytes.
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    out.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    uint8_t* planes[3] = {out.data(), out.data() + static_cast<size_t>(w) * h,
                          out.data() + static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch};
    int strides[3] = {w, cw, cw};
    auto format = static_cast<AVPixelFormat>(picture.format);
    if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) {
        av_image_copy_plane(planes[0], w, picture.data[0], picture.linesize[0], w, h);
        av_image_copy_plane(planes[1], cw, picture.data[1], picture.linesize[1], cw, ch);
        av_image_copy_plane(planes[2], cw, picture.data[2], picture.linesize[2], cw, ch);
        return true;
    }
    // sws_getCachedContext reuses or frees the old context, so ownership is released to it and its
    // result taken back; on failure sws ends up empty.
    sws.reset(sws_getCachedContext(sws.release(), w, h, format, w, h, AV_PIX_FMT_YUV420P,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws) return false;
    sws_scale(sws.get(), picture.data, picture.linesize, 0, h, planes, strides);
    return true;
}

}  // namespace mirelo
