// MediaWriter: one video track (H.264 / H.265 Annex B access units, never re-encoded) and an
// optional audio track written into MP4 (fragmented or not) or MPEG-TS with libavformat. AAC in
// ADTS is carried as it is; G.711, G.726 and PCM are transcoded to AAC, since neither container
// carries G.711 playably. Used by local recordings and record files; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/codec/aac_config.h"
#include "player/codec/aac_encoder.h"
#include "player/codec/annexb.h"
#include "player/codec/audio_decoder.h"
#include "player/codec/av_util.h"

namespace mirelo {

enum class Container { FragmentedMp4, Mp4, Ts };

struct VideoTrack {
    VideoCodec codec = VideoCodec::None;
    int width = 0;
    int height = 0;
    int frameRate = 25;
    std::vector<uint8_t> parameterSets;  // Annex B VPS/SPS/PPS of the first key frame
};

struct AudioTrack {
    int code = 0;                     // ORV_AUDIO_*; 0 for none
    std::vector<uint8_t> adtsHeader;  // AAC: the header of a frame seen, for the track's config
};

class MediaWriter {
  public:
    MediaWriter() = default;  // made by the factory below
    // Creates the file and writes the container header; null on failure.
    static std::unique_ptr<MediaWriter> open(const std::string& path, Container container,
                                             const VideoTrack& video, const AudioTrack& audio);
    ~MediaWriter();
    MediaWriter(const MediaWriter&) = delete;
    MediaWriter& operator=(const MediaWriter&) = delete;

    // pts in 1/90000 s from the start of the file; times must not go back.
    bool writeVideo(const uint8_t* data, size_t size, int64_t pts90k, bool key);
    // With a decode time of its own (B-frames): dts rises with every picture (it is nudged up
    // where it does not) and the pts is never below it. Neither may be negative.
    bool writeVideo(const uint8_t* data, size_t size, int64_t pts90k, int64_t dts90k, bool key);
    // Audio frames follow each other without gaps; the first one given a time (1/90000 s from
    // the start of the file, not negative) starts there, and a later one whose time is more than
    // half a second ahead of the count (lost audio) moves the count up to it. In TS no packet
    // gets a negative time, the encoder's priming included. A time below 0: counted only.
    bool writeAudio(const uint8_t* data, size_t size, int64_t pts90k = -1);
    // Writes the trailer and closes the file; true when it is complete.
    bool finish();
    int64_t videoFrames() const { return videoFrames_; }

  private:
    bool writePacket(AVPacket& packet, AVStream* stream, AVRational from);
    bool writeAacFrames(const uint8_t* data, size_t size);
    bool writeEncodedAudio(AVPacket& packet);

    struct FormatCloser {
        void operator()(AVFormatContext* c) const;
    };
    std::unique_ptr<AVFormatContext, FormatCloser> format_;
    AVStream* videoStream_ = nullptr;  // owned by format_
    AVStream* audioStream_ = nullptr;  // owned by format_
    Container container_ = Container::Mp4;
    int frameRate_ = 25;
    int64_t lastVideoDts_ = -1;
    int64_t videoFrames_ = 0;
    int audioCode_ = 0;
    int audioRate_ = 0;
    int64_t audioSamples_ = 0;    // AAC as it came: the next frame's time, in samples
    int64_t audioOffset_ = 0;     // transcoded AAC: added to the encoder's times, in samples
    bool audioAnchored_ = false;  // the first audio time was taken
    std::unique_ptr<AudioDecoder> audioDecoder_;
    std::unique_ptr<AacEncoder> aacEncoder_;
    std::vector<int16_t> pcm_;
    std::vector<uint8_t> buffer_;
    bool finished_ = true;  // until the header is written
};

}  // namespace mirelo
