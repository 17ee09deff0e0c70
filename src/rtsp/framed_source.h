// A source of frames that a sink takes in one of two ways.
// - Pulled, one frame per request: the sink hands over its own buffer with getNextFrame, and the
//   source calls the after-getting handler once the next frame has been copied into it. Frames
//   that come while no request is open wait in a bounded queue.
// - Written (writeFramesTo): the source writes each frame into the sink's FrameWriter piece by
//   piece as its packets come, straight from their bytes, with no request per frame and no copy
//   of its own (only frames that waited before the sink came are written from the queue, first);
//   a frame whose packets turn out lost or malformed is abandoned half-way.
// A frame larger than the sink takes is dropped whole (with a log line) and the sink goes on with
// the next frame, so truncatedBytes is always 0: a cut key frame would corrupt the picture until
// the next one; the next frame delivered then says that one was lost before it (FrameMarks).
// Loop thread only; owned by its subsession.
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

// Where a written source puts its frames: beginFrame, appendFrame for each piece (its bytes valid
// during the call only), then endFrame (whole) or abandonFrame (nothing of it may be used). One
// frame at a time.
class FrameWriter {
  public:
    // `marks.marker` is not known yet: endFrame gives it.
    virtual void beginFrame(PresentationTime time, const FrameMarks& marks) = 0;
    virtual void appendFrame(const uint8_t* data, size_t size) = 0;
    virtual void endFrame(bool marker) = 0;
    virtual void abandonFrame() = 0;

  protected:
    ~FrameWriter() = default;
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
    // From now on writes every frame into `writer` (see FrameWriter), until stopGettingFrames;
    // frames of more than `maxFrameBytes` are dropped. Frames that waited in the queue are written
    // from the loop, onClose runs as for getNextFrame. Replaces an open request. The writer must
    // not destroy the source; it may stop getting frames.
    void writeFramesTo(FrameWriter& writer, size_t maxFrameBytes, OnClose onClose);
    // Drops the open request or stops writing (a frame half written is abandoned; the handlers
    // are not called).
    void stopGettingFrames();
    bool isCurrentlyAwaitingData() const { return to_ != nullptr || writer_ != nullptr; }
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
    // The same in pieces, as the packets of a frame come: begin, append each piece, then end
    // (with the marker) or abandon. A frame begun while another is open abandons that one.
    void beginFrame(PresentationTime time, FrameMarks marks);
    void appendFrame(const uint8_t* data, size_t size);
    void endFrame(bool marker);
    void abandonFrame();
    // Ends the source: the open request's onClose runs (once, from the loop).
    void closeSource();

  private:
    struct Frame {
        std::vector<uint8_t> data;
        PresentationTime time;
        unsigned durationUs;
        FrameMarks marks;
    };
    // What becomes of the pieces of the frame being received.
    enum class Piece { kNone, kCollect, kWrite, kSkip };
    void scheduleDelivery();
    void deliver();
    // Writes one queued frame into the writer (which may stop between its calls).
    void writeQueued(Frame& frame);
    void dropOversized(size_t size, size_t limit);
    // Moves the frame put together into the queue.
    void queueFrame();
    // Ends writing; a frame half written is abandoned.
    void stopWriting();

    Environment& env_;
    std::deque<Frame> queue_;
    size_t queuedBytes_ = 0;
    uint8_t* to_ = nullptr;
    unsigned maxSize_ = 0;
    FrameWriter* writer_ = nullptr;
    size_t writerLimit_ = 0;
    Piece piece_ = Piece::kNone;
    size_t pieceBytes_ = 0;           // bytes of the frame being received so far
    std::vector<uint8_t> collected_;  // a frame in pieces put together for the queue
    PresentationTime collectedTime_;
    unsigned collectedDurationUs_ = 0;
    FrameMarks collectedMarks_;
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
