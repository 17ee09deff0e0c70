/*
 * Decodes one audio frame per call into 16-bit mono samples. PCM is unpacked directly; the other
 * codes go through a libavcodec context that open() makes, and convert() brings its output to mono
 * 16-bit. For AAC, decode() checks each frame for an ADTS header and reopens the context when the
 * framing changes. The swresample context is kept between calls and rebuilt when the input's rate,
 * format or channel count changes.
 */
#include "player/codec/audio_decoder.h"

#include <cstring>

#include "mirelo/mirelo.h"
#include "player/codec/aac_config.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace mirelo {

bool isAacCode(int code) {
    return code == ORV_AUDIO_AAC || (code >= ORV_AUDIO_AAC_8000 && code <= ORV_AUDIO_AAC_48000);
}

bool isKnownAudioCode(int code) {
    return code == ORV_AUDIO_G711A || code == ORV_AUDIO_G711U ||
           (code >= ORV_AUDIO_G726_16 && code <= ORV_AUDIO_G726_40) || code == ORV_AUDIO_PCM16 ||
           isAacCode(code);
}

AudioDecoder::AudioDecoder(int code) : code_(code), packet_(allocPacket()), frame_(allocFrame()) {
    // PCM needs no context: open() finds no codec id for it and returns false, and decode()
    // handles it before looking at context_.
    open({});
}

bool AudioDecoder::open(const std::vector<uint8_t>& extradata) {
    context_.reset();
    AVCodecID id = AV_CODEC_ID_NONE;
    if (code_ == ORV_AUDIO_G711A) id = AV_CODEC_ID_PCM_ALAW;
    if (code_ == ORV_AUDIO_G711U) id = AV_CODEC_ID_PCM_MULAW;
    if (code_ >= ORV_AUDIO_G726_16 && code_ <= ORV_AUDIO_G726_40) id = AV_CODEC_ID_ADPCM_G726;
    if (isAacCode(code_)) id = AV_CODEC_ID_AAC;
    const AVCodec* decoder = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (decoder == nullptr || !packet_ || !frame_) return false;
    CodecContextPtr context(avcodec_alloc_context3(decoder));
    if (!context) return false;
    // G.711 and G.726 frames carry no header, so rate and channel are set here; AAC gets them from
    // its ADTS header or the extradata.
    if (id != AV_CODEC_ID_AAC) {
        context->sample_rate = 8000;
        av_channel_layout_default(&context->ch_layout, 1);
    }
    if (id == AV_CODEC_ID_ADPCM_G726) {
        context->bits_per_coded_sample = code_ - ORV_AUDIO_G726_16 + 2;  // 2..5 bits per sample
        // With 3 bits per sample this is 3 * 8000 = 24000 bit/s.
        context->bit_rate = context->bits_per_coded_sample * 8000;
    }
    if (!extradata.empty()) {
        // The context frees this buffer itself, so it must come from libavutil's allocator; the
        // zeroed tail is the padding the bit readers need.
        context->extradata =
            static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata == nullptr) return false;
        std::memcpy(context->extradata, extradata.data(), extradata.size());
        context->extradata_size = static_cast<int>(extradata.size());
    }
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) return false;
    context_ = std::move(context);
    return true;
}

bool AudioDecoder::convert(const AVFrame& frame, std::vector<int16_t>& out) {
    const int channels = frame.ch_layout.nb_channels;
    if (frame.format == AV_SAMPLE_FMT_S16 && channels == 1) {
        const auto* samples = reinterpret_cast<const int16_t*>(frame.data[0]);
        out.insert(out.end(), samples, samples + frame.nb_samples);
        return true;
    }
    // A failed swr_init leaves swr_ empty, so the next frame tries again even when its format is
    // unchanged.
    if (!swr_ || swrRate_ != frame.sample_rate || swrFormat_ != frame.format ||
        swrChannels_ != channels) {
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        AVChannelLayout input{};
        if (av_channel_layout_copy(&input, &frame.ch_layout) < 0) return false;
        SwrContext* swr = nullptr;
        int made = swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, frame.sample_rate, &input,
                                       static_cast<AVSampleFormat>(frame.format), frame.sample_rate,
                                       0, nullptr);
        av_channel_layout_uninit(&input);
        if (made < 0) return false;
        swr_.reset(swr);
        if (swr_init(swr) < 0) {
            swr_.reset();
            return false;
        }
        swrRate_ = frame.sample_rate;
        swrFormat_ = frame.format;
        swrChannels_ = channels;
    }
    size_t start = out.size();
    // Input and output rates are equal, so nb_samples is room enough. The second resize cuts out
    // to what was written, or back to start on an error.
    out.resize(start + frame.nb_samples);
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.data() + start)};
    int n = swr_convert(swr_.get(), dst, frame.nb_samples,
                        const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
    out.resize(start + (n > 0 ? n : 0));
    return n >= 0;
}

bool AudioDecoder::decode(const uint8_t* data, size_t size, std::vector<int16_t>& out, int& rate) {
    if (code_ == ORV_AUDIO_PCM16) {
        const size_t n = size / 2;
        for (size_t i = 0; i < n; ++i) {
            // Low byte first: 00 80 becomes 0x8000, which is -32768. An odd last byte is left out.
            out.push_back(static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
        }
        rate = 8000;
        return true;
    }
    if (isAacCode(code_)) {
        AdtsInfo adts;
        const bool raw = !parseAdts(data, size, adts);
        // rawAac_ starts false, matching the constructor's open without extradata, so a stream
        // with ADTS headers throughout is not reopened.
        if (raw != rawAac_) {
            // Raw frames (no ADTS header) need the configuration the code announces.
            rawAac_ = raw;
            open(raw ? audioSpecificConfig(code_, {}) : std::vector<uint8_t>{});
        }
    }
    if (!context_) return false;
    padded_.assign(data, data + size);
    padded_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded_.data();
    packet_->size = static_cast<int>(size);
    int r = avcodec_send_packet(context_.get(), packet_.get());
    // padded_ is refilled on the next call, so the packet must not keep a pointer into it.
    packet_->data = nullptr;
    packet_->size = 0;
    bool ok = r >= 0;
    for (;;) {
        r = avcodec_receive_frame(context_.get(), frame_.get());
        if (r < 0) {
            // EAGAIN and end of file only mean that no more frames are ready.
            if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) ok = false;
            break;
        }
        rate = frame_->sample_rate;
        if (!convert(*frame_, out)) ok = false;
        av_frame_unref(frame_.get());
    }
    return ok;
}

}  // namespace mirelo
