/*
 * Stamps compressed video pictures and audio blocks with times and muxes them into an MP4 or TS
 * file through libavformat. open() sets up the tracks, opens the file and writes the header; the
 * write calls then build packets timed from running state and pass them to writePacket(). AAC
 * input becomes packets directly, while other known audio goes through a decoder and an encoder
 * that hands its packets back by callback. finish() drains that encoder, writes the trailer and
 * closes the file, after which the write calls refuse data.
 */
#include "player/output/media_writer.h"

#include <algorithm>
#include <cstring>

#include "mirelo/mirelo.h"
#include "player/limits.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace mirelo {
namespace {

constexpr AVRational kVideoTimeBase{1, 90000};

}  // namespace

void MediaWriter::FormatCloser::operator()(AVFormatContext* c) const {
    // avformat_free_context() does not close the file, so it is closed first. After finish(), or
    // when open() gave up early, pb is null and only the context is freed.
    if (c->pb != nullptr && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
    avformat_free_context(c);
}

std::unique_ptr<MediaWriter> MediaWriter::open(const std::string& path, Container container,
                                               const VideoTrack& video, const AudioTrack& audio) {
    if (video.codec == VideoCodec::None) return nullptr;
    auto writer = std::make_unique<MediaWriter>();
    writer->container_ = container;
    // Kept above zero because writeVideo() divides by it.
    writer->frameRate_ = video.frameRate > 0 ? video.frameRate : kDefaultFrameRate;
    const char* formatName = container == Container::Ts ? "mpegts" : "mp4";
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, formatName, path.c_str()) < 0 || !raw) {
        return nullptr;
    }
    // From here every early return frees the context through the writer; finished_ is still true,
    // so the destructor writes no trailer.
    writer->format_.reset(raw);
    AVFormatContext* fmt = raw;

    AVStream* vs = avformat_new_stream(fmt, nullptr);
    if (vs == nullptr) return nullptr;
    vs->time_base = kVideoTimeBase;
    vs->avg_frame_rate = AVRational{writer->frameRate_, 1};
    AVCodecParameters* vp = vs->codecpar;
    vp->codec_type = AVMEDIA_TYPE_VIDEO;
    vp->codec_id = video.codec == VideoCodec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
    vp->width = video.width;
    vp->height = video.height;
    // The hvc1 tag tells MP4 players that the parameter sets are in the track's header;
    // libavformat would otherwise choose hev1.
    if (video.codec == VideoCodec::H265 && container != Container::Ts) {
        vp->codec_tag = MKTAG('h', 'v', 'c', '1');
    }
    if (!video.parameterSets.empty()) {
        // libavformat frees extradata itself, so it must come from av_malloc's family, and parsers
        // may read past its end, hence the zeroed padding.
        vp->extradata = static_cast<uint8_t*>(
            av_mallocz(video.parameterSets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (vp->extradata == nullptr) return nullptr;
        std::memcpy(vp->extradata, video.parameterSets.data(), video.parameterSets.size());
        vp->extradata_size = static_cast<int>(video.parameterSets.size());
    }
    writer->videoStream_ = vs;

    // With an unknown code the file gets no audio track, and writeAudio() returns false.
    if (isKnownAudioCode(audio.code)) {
        AVStream* as = avformat_new_stream(fmt, nullptr);
        if (as == nullptr) return nullptr;
        AVCodecParameters* ap = as->codecpar;
        ap->codec_type = AVMEDIA_TYPE_AUDIO;
        ap->codec_id = AV_CODEC_ID_AAC;
        av_channel_layout_default(&ap->ch_layout, 1);
        if (isAacCode(audio.code)) {
            // Raw frames need the config in both containers (TS writes ADTS headers from it);
            // frames that carry ADTS headers keep them in TS and lose them in MP4.
            std::vector<uint8_t> config = audioSpecificConfig(audio.code, audio.adtsHeader);
            writer->audioRate_ = rateOfConfig(config);
            // The config holds 5 bits of object type, 4 of rate index, then 4 of channels, which
            // are bits 6 to 3 of the second byte: 0x12 0x10 gives 2 channels.
            av_channel_layout_default(&ap->ch_layout, (config[1] >> 3) & 0x0f);
            ap->sample_rate = writer->audioRate_;
            ap->frame_size = 1024;
            ap->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
            if (ap->extradata == nullptr) return nullptr;
            ap->extradata[0] = config[0];
            ap->extradata[1] = config[1];
            ap->extradata_size = 2;
        } else {
            writer->audioRate_ = 8000;
            writer->audioDecoder_ = std::make_unique<AudioDecoder>(audio.code);
            writer->aacEncoder_ = std::make_unique<AacEncoder>(8000, kTranscodeAacBitRate);
            if (!writer->audioDecoder_->valid() || !writer->aacEncoder_->valid()) return nullptr;
            if (avcodec_parameters_from_context(ap, writer->aacEncoder_->context()) < 0) {
                return nullptr;
            }
        }
        as->time_base = AVRational{1, writer->audioRate_};
        writer->audioStream_ = as;
        writer->audioCode_ = audio.code;
    }

    // Opening truncates an existing file, so it waits until both tracks are set up.
    if (avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return nullptr;
    AVDictionary* options = nullptr;
    if (container == Container::FragmentedMp4) {
        // Each key frame starts a fragment that is complete on disk: the file plays when cut off.
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        fmt->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    }
    if (container == Container::Ts) fmt->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    int r = avformat_write_header(fmt, &options);
    av_dict_free(&options);
    if (r < 0) return nullptr;
    // Only now may a trailer be written, so only now does the destructor call finish().
    writer->finished_ = false;
    return writer;
}

MediaWriter::~MediaWriter() {
    if (!finished_) finish();
}

bool MediaWriter::writePacket(AVPacket& packet, AVStream* stream, AVRational from) {
    // The muxer may have replaced the stream's time base while writing the header. In TS, 1024
    // samples at 8000 Hz become 11520 ticks of 1/90000 s.
    av_packet_rescale_ts(&packet, from, stream->time_base);
    packet.stream_index = stream->index;
    // av_write_frame() does not interleave: packets land in the file in call order.
    return av_write_frame(format_.get(), &packet) >= 0;
}

bool MediaWriter::writeVideo(const uint8_t* data, size_t size, int64_t pts90k, bool key) {
    return writeVideo(data, size, pts90k, pts90k, key);
}

bool MediaWriter::writeVideo(const uint8_t* data, size_t size, int64_t pts90k, int64_t dts90k,
                             bool key) {
    if (finished_ || size == 0) return false;
    buffer_.clear();
    appendWithStartCode(buffer_, data, size);
    int64_t dts = std::max<int64_t>(0, dts90k);
    // Muxers reject decode times that do not rise. After 7200, another 7200 becomes 7201, and a
    // pts of 7200 is lifted to 7201 with it. The initial -1 lets the first picture keep 0.
    if (dts <= lastVideoDts_) dts = lastVideoDts_ + 1;
    lastVideoDts_ = dts;
    const int64_t pts = std::max(pts90k, dts);
    PacketPtr packet = allocPacket();
    if (!packet || av_new_packet(packet.get(), static_cast<int>(buffer_.size())) < 0) return false;
    std::memcpy(packet->data, buffer_.data(), buffer_.size());
    packet->pts = pts;
    packet->dts = dts;
    packet->duration = 90000 / frameRate_;
    if (key) packet->flags |= AV_PKT_FLAG_KEY;
    if (!writePacket(*packet, videoStream_, kVideoTimeBase)) return false;
    ++videoFrames_;
    return true;
}

bool MediaWriter::writeAacFrames(const uint8_t* data, size_t size) {
    size_t offset = 0;
    bool ok = true;
    while (offset < size) {
        AdtsInfo adts;
        const uint8_t* payload = data + offset;
        size_t length = size - offset;  // a raw frame: all of it
        size_t step = length;
        // One block may hold several ADTS frames, each becoming its own packet. A 200-byte frame
        // with a 7-byte header advances the offset by 200, but MP4 stores only 193 bytes.
        if (parseAdts(data + offset, size - offset, adts)) {
            length = adts.frameSize;
            step = adts.frameSize;
            if (container_ != Container::Ts) {  // MP4 carries raw AAC frames
                payload += adts.headerSize;
                length -= adts.headerSize;
            }
        }
        PacketPtr packet = allocPacket();
        if (!packet || av_new_packet(packet.get(), static_cast<int>(length)) < 0) return false;
        std::memcpy(packet->data, payload, length);
        packet->pts = audioSamples_;
        packet->dts = audioSamples_;
        packet->duration = 1024;
        // Counted before the write, so a failed packet leaves a gap instead of shifting later
        // frames.
        audioSamples_ += 1024;
        if (!writePacket(*packet, audioStream_, AVRational{1, audioRate_})) ok = false;
        offset += step;
    }
    return ok;
}

bool MediaWriter::writeAudio(const uint8_t* data, size_t size, int64_t pts90k) {
    if (finished_ || audioStream_ == nullptr || size == 0) return false;
    const int64_t at = pts90k >= 0 ? av_rescale(pts90k, audioRate_, 90000) : -1;
    if (isAacCode(audioCode_)) {
        // At 16000 Hz a pts90k of 180000 is sample 32000. A count of 20000 is over 8000 behind and
        // jumps there; a count of 25000 stays, so small jitter leaves no gaps. The max keeps the
        // first anchor from moving the count back.
        if (at >= 0 && (!audioAnchored_ || at > audioSamples_ + audioRate_ / 2)) {
            audioSamples_ = std::max(audioSamples_, at);
        }
        if (at >= 0) audioAnchored_ = true;
        return writeAacFrames(data, size);
    }
    if (at >= 0 && !audioAnchored_) {
        // The encoder's times know nothing of the file's start, so the first time becomes their
        // offset: 45000 gives 4000 samples at 8000 Hz.
        audioOffset_ = at;
        audioAnchored_ = true;
    }
    pcm_.clear();
    int rate = 0;
    if (!audioDecoder_->decode(data, size, pcm_, rate)) return false;
    return aacEncoder_->encode(pcm_.data(), pcm_.size(),
                               [this](AVPacket& packet) { return writeEncodedAudio(packet); });
}

bool MediaWriter::writeEncodedAudio(AVPacket& packet) {
    if (packet.pts != AV_NOPTS_VALUE) packet.pts += audioOffset_;
    if (packet.dts != AV_NOPTS_VALUE) packet.dts += audioOffset_;
    // The encoder's first packet comes its priming delay before its first sample. MP4 keeps
    // that (its edit list hides the priming); in TS a time below 0 wraps to 26 hours, so there
    // the audio starts at 0 instead.
    if (container_ == Container::Ts && packet.pts != AV_NOPTS_VALUE && packet.pts < 0) {
        // Moving the offset shifts all later packets equally: a first pts of -1024 becomes 0, and
        // an encoder time of 0 then lands on 1024. The dts is corrected before pts is zeroed,
        // since it needs the old value.
        audioOffset_ -= packet.pts;
        packet.dts = packet.dts != AV_NOPTS_VALUE ? packet.dts - packet.pts : packet.dts;
        packet.pts = 0;
    }
    return writePacket(packet, audioStream_, AVRational{1, audioRate_});
}

bool MediaWriter::finish() {
    if (finished_) return false;
    // Set first, so that a second call or the destructor does nothing. The stream pointers die
    // with format_ below, and this flag keeps the write calls away from them.
    finished_ = true;
    bool ok = true;
    if (aacEncoder_) {
        // The encoder's remaining packets must precede the trailer.
        ok = aacEncoder_->finish([this](AVPacket& packet) { return writeEncodedAudio(packet); });
    }
    if (av_write_trailer(format_.get()) < 0) ok = false;
    // Reached even after an earlier failure, so the file is always closed. Closing also reports
    // write errors and nulls pb, so FormatCloser does not close it again.
    if (avio_closep(&format_->pb) < 0) ok = false;
    format_.reset();
    return ok;
}

}  // namespace mirelo
