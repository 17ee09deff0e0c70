// A source of frames that a sink pulls from, one frame per request: the sink hands over its own
// buffer with getNextFrame, and the source calls the after-getting handler once the next frame
// has been copied into it. A frame larger than the sink's buffer is dropped whole (with a log
// line) and the request stays open for the next frame, so truncatedBytes is always 0: a cut key
// frame would corrupt the picture until the next one; the next frame delivered then says that
// one was lost before it (FrameMarks). Loop thread only; owned by its subsession.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "rtsp/environment.h"
#include "rtsp/limits.h"

namespace rtsp {

// Wall-clock time of a frame (seconds and microseconds since the epoch).
struct PresentationTime {
    int64_t seconds = 0;
    int64_t microseconds = 0;
};

// What RTP says of a frame besides its time: its RTP timestamp, whether it ended the packet that
// carried the marker bit (the last unit of a picture, or the end of an audio frame), and whether
// packets or frames were lost between the previous frame delivered and this one.
struct FrameMarks {
    uint32_t rtpTimestamp = 0;
    bool marker = false;
    bool lossBefore = false;
};

class FramedSource {
  public:
    using AfterGetting =
        std::function<void(unsigned frameSize, unsigned truncatedBytes,
                           PresentationTime presentationTime, unsigned durationUs)>;
    using OnClose = std::function<void()>;

    explicit FramedSource(Environment& env);
    virtual ~FramedSource();
    FramedSource(const FramedSource&) = delete;
    FramedSource& operator=(const FramedSource&) = delete;

    // Asks for the next frame into `to` (capacity `maxSize`). afterGetting runs on the loop's
    // thread, never from inside this call; it may call getNextFrame again. onClose runs once when
    // the source can deliver no more frames. One request at a time: a second call replaces the
    // first. The handlers must not destroy the source itself.
    void getNextFrame(uint8_t* to, unsigned maxSize, AfterGetting afterGetting, OnClose onClose);
    // Drops the open request (the handlers are not called).
    void stopGettingFrames();
    bool isCurrentlyAwaitingData() const { return to_ != nullptr; }
    // The marks of the frame being handed over; read inside the after-getting handler.
    const FrameMarks& deliveredMarks() const { return deliveredMarks_; }

    // Frames dropped because they exceeded the requesting sink's buffer.
    uint64_t oversizedFramesDropped() const { return oversizedDropped_; }
    // Frames dropped because no sink took them before the queue filled.
    uint64_t queueOverflowDrops() const { return queueDropped_; }

    Environment& env() { return env_; }

  protected:
    // Called by the implementation with each whole frame; delivery happens on the loop.
    void enqueueFrame(const uint8_t* data, size_t size, PresentationTime time, unsigned durationUs,
                      FrameMarks marks = {});
    // Ends the source: the open request's onClose runs (once, from the loop).
    void closeSource();

  private:
    struct Frame {
        std::vector<uint8_t> data;
        PresentationTime time;
        unsigned durationUs;
        FrameMarks marks;
    };
    void scheduleDelivery();
    void deliver();

    Environment& env_;
    std::deque<Frame> queue_;
    size_t queuedBytes_ = 0;
    uint8_t* to_ = nullptr;
    unsigned maxSize_ = 0;
    AfterGetting afterGetting_;
    OnClose onClose_;
    TimerToken deliveryTask_ = 0;
    bool delivering_ = false;
    bool lossPending_ = false;  // a frame was dropped here: the next one delivered says so
    FrameMarks deliveredMarks_;
    bool closed_ = false;
    bool closeReported_ = false;
    uint64_t oversizedDropped_ = 0;
    uint64_t queueDropped_ = 0;
};

}  // namespace rtsp
