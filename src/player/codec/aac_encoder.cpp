/*
 * Cuts a stream of 16-bit mono samples into AAC frames of the codec's fixed size. encode() queues
 * samples as floats in pending_ and hands whole frames to sendFrame(), which stamps and submits
 * them; receive() then passes finished packets to the sink. finish() pads and sends the rest,
 * drains the encoder, and must be the last call.
 */
#include "player/codec/aac_encoder.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace mirelo {

AacEncoder::AacEncoder(int sampleRate, int bitRate) : frame_(allocFrame()), packet_(allocPacket()) {
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (encoder == nullptr || !frame_ || !packet_) return;
    CodecContextPtr context(avcodec_alloc_context3(encoder));
    if (!context) return;
    context->sample_rate = sampleRate;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&context->ch_layout, 1);
    context->bit_rate = bitRate;
    context->time_base = AVRational{1, sampleRate};
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // AudioSpecificConfig in extradata
    if (avcodec_open2(context.get(), encoder, nullptr) < 0) return;
    // Only an opened context is kept, so valid() and the null checks in encode() and finish()
    // cover the early returns above.
    context_ = std::move(context);
}

bool AacEncoder::receive(const PacketSink& sink) {
    for (;;) {
        int r = avcodec_receive_packet(context_.get(), packet_.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        bool ok = sink(*packet_);
        av_packet_unref(packet_.get());
        if (!ok) return false;
    }
}

bool AacEncoder::sendFrame(const float* samples, int count, const PacketSink& sink) {
    // The encoder may still hold a reference to the last buffer, so each frame gets a new one
    // instead of overwriting it.
    av_frame_unref(frame_.get());
    frame_->nb_samples = context_->frame_size;
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->sample_rate = context_->sample_rate;
    av_channel_layout_default(&frame_->ch_layout, 1);
    if (av_frame_get_buffer(frame_.get(), 0) < 0) return false;
    auto* out = reinterpret_cast<float*>(frame_->data[0]);
    std::memcpy(out, samples, sizeof(float) * static_cast<size_t>(count));
    // Only finish() passes a short count: 200 samples in a frame of 1024 leave 824 zeros.
    for (int i = count; i < context_->frame_size; ++i) out[i] = 0.0f;
    frame_->pts = nextPts_;
    nextPts_ += context_->frame_size;
    if (avcodec_send_frame(context_.get(), frame_.get()) < 0) return false;
    return receive(sink);
}

bool AacEncoder::encode(const int16_t* samples, size_t count, const PacketSink& sink) {
    if (!context_) return false;
    for (size_t i = 0; i < count; ++i) pending_.push_back(samples[i] / 32768.0f);
    const size_t frameSize = static_cast<size_t>(context_->frame_size);
    size_t used = 0;
    bool ok = true;
    while (ok && pending_.size() - used >= frameSize) {
        ok = sendFrame(pending_.data() + used, static_cast<int>(frameSize), sink);
        used += frameSize;
    }
    // With a frame size of 1024, 2500 pending samples give two frames and keep 452 for the next
    // call.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    return ok;
}

bool AacEncoder::finish(const PacketSink& sink) {
    if (!context_) return false;
    bool ok = true;
    if (!pending_.empty()) ok = sendFrame(pending_.data(), static_cast<int>(pending_.size()), sink);
    pending_.clear();
    // A null frame starts the drain, so receive() also gets the packets the encoder held back.
    avcodec_send_frame(context_.get(), nullptr);
    return receive(sink) && ok;
}

}  // namespace mirelo
