// Recorder: one local recording of a stream (Orv_StartRecord): fragmented MP4, MPEG-TS or the raw
// video elementary stream. It starts at a key frame and never re-encodes video; the pictures
// that lead that key frame but may refer to pictures before it are left out, so that every
// picture of the file decodes: H.265 RASL pictures, and after an H.264 recovery point that is no
// IDR (an open GOP's I picture) the pictures that follow it and are shown before it (by their
// presentation times; untimed ones are kept). From a recovery point of an intra refresh the first
// pictures are partly grey until the refresh has swept the picture: no IDR ever comes to wait for.
// Frames that carry a presentation time (live streams) are timed by it from the first key frame on,
// audio on the same time line; others by the frame rate. The first pictures are held back until
// kLookaheadPictures of them show the stream's reorder depth (B-frames), from which the decode
// times come (DecodeTimeline); audio of that time waits with them. Fed by the stream's decode
// thread; started and stopped from the caller's thread, so the stream guards it with its record
// mutex.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "player/codec/annexb.h"
#include "player/output/decode_timeline.h"
#include "player/output/media_writer.h"

namespace mirelo {

// Pictures held at the start of a recording to learn the stream's reorder depth.
constexpr size_t kLookaheadPictures = 8;
// Frames held at most while those pictures come: audio of a stream whose pictures stopped (or come
// seldom) is then written on the time line of the pictures there are, not held without end.
constexpr size_t kMaxHeldFrames = 512;
// Larger steps of a track's presentation time are jumps of the sender's clock, not of the stream.
constexpr int64_t kClockJumpUs = 5000000;

class Recorder {
  public:
    Recorder() = default;  // made by the factory below
    // type ORV_RECORD_*; audioCode of the stream (0 for none). Null when the file cannot be
    // created.
    static std::unique_ptr<Recorder> create(const std::string& path, int type, int frameRate,
                                            int audioCode);
    ~Recorder();

    enum class Result { Waiting, Started, Written, Failed };
    // A video access unit; the recording begins with the first key frame. timeUs: its
    // presentation time in microseconds (0: none). A RASL picture left out counts as Written.
    Result writeVideo(VideoCodec codec, const uint8_t* data, size_t size, int width, int height,
                      int64_t timeUs = 0);
    // An audio frame (ignored before the first key frame, before the recording's start time and
    // by raw recordings).
    void writeAudio(int code, const uint8_t* data, size_t size, int64_t timeUs = 0);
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
    struct Held {
        bool video = false;
        std::vector<uint8_t> bytes;
        int64_t pts90k = 0;  // video: its pts; audio: its time, or -1 for none
        bool key = false;
    };
    bool emitVideo(const uint8_t* data, size_t size, int64_t pts90k, bool key);
    bool emitAudio(const uint8_t* data, size_t size, int64_t pts90k);
    // Learns the reorder depth from the held pictures and writes what was held.
    bool release();

    std::unique_ptr<MediaWriter> writer_;
    DecodeTimeline timeline_;
    std::vector<Held> held_;
    size_t heldPictures_ = 0;
    // A track's presentation times made continuous: the sender's clock may jump (its first RTCP
    // sender report replaces the arrival time, or its clock is set) by hours; a step of more than
    // kClockJumpUs from the time before moves every later time of the track back next to it.
    struct TrackClock {
        bool seen = false;
        int64_t lastUs = 0;
        int64_t shiftUs = 0;
        int64_t Continue(int64_t timeUs, int64_t stepUs);
    };
    bool timed_ = false;  // the first key frame had a presentation time
    int64_t startUs_ = 0;
    TrackClock videoClock_;
    TrackClock audioClock_;
    std::unique_ptr<std::FILE, FileCloser> raw_;
    // It began at a CRA or BLA picture: the RASL pictures that follow it refer to pictures
    // before the recording and are left out, up to the first picture that is not one.
    bool skipLeading_ = false;
    // It began at an H.264 recovery point that is no IDR: the pictures after it timed before it
    // are left out, up to the first picture that is not one.
    bool skipEarlier_ = false;
    bool started_ = false;
    bool failed_ = false;
    int64_t frames_ = 0;
};

}  // namespace mirelo
