// Recorder: one local recording of a stream (Orv_StartRecord): fragmented MP4, MPEG-TS or the raw
// video elementary stream. It starts at a key frame and never re-encodes video. Fed by the
// stream's decode thread; started and stopped from the caller's thread, so the stream guards it
// with its record mutex.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "player/codec/annexb.h"
#include "player/output/media_writer.h"

namespace mirelo {

class Recorder {
  public:
    Recorder() = default;  // made by the factory below
    // type ORV_RECORD_*; audioCode of the stream (0 for none). Null when the file cannot be
    // created.
    static std::unique_ptr<Recorder> create(const std::string& path, int type, int frameRate,
                                            int audioCode);
    ~Recorder();

    enum class Result { Waiting, Started, Written, Failed };
    // A video access unit; the recording begins with the first key frame.
    Result writeVideo(VideoCodec codec, const uint8_t* data, size_t size, int width, int height);
    // An audio frame (ignored before the first key frame and by raw recordings).
    void writeAudio(int code, const uint8_t* data, size_t size);
    // The header of the last ADTS frame the stream saw (the track's configuration).
    void setAdtsHeader(const uint8_t* data, size_t size);
    // Completes the file; false when something could not be written.
    bool stop();

  private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    std::string path_;
    int type_ = 0;
    int frameRate_ = 25;
    int audioCode_ = 0;
    std::vector<uint8_t> adtsHeader_;
    std::vector<uint8_t>
        lastSets_;  // parameter sets seen last (they may come in frames of their own)
    std::unique_ptr<MediaWriter> writer_;
    std::unique_ptr<std::FILE, FileCloser> raw_;
    bool started_ = false;
    bool failed_ = false;
    int64_t frames_ = 0;
};

}  // namespace mirelo
