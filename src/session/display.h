// CDisplay: the display worker of a connected live stream. A thread of its own waits on the
// owner's CDataQueue, is woken by each frame appended, takes frames one at a time, gives the stream
// header and every frame to the host's StreamCallback and to the player library (which decodes and
// shows them), measures frame rate (pictures) and bit rate over 3-second windows, and reports a
// stream that sent nothing for 10 s to
// its owner, then ends itself. Each frame is handed over in place (a start code in the frame's
// headroom) and given back to the queue.
//
// Ownership: the live handle creates one on each successful connection and stops it before
// reconnecting and when it stops; an export may still hold it for a while. The player stream is
// the owner's PlayerPort: the display opens it on start and closes on stop the stream it opened
// (never a later display's), while the owner's slots reach it through the port. Threads: the
// owner's threads call the set/open/start/stop operations; the worker thread runs Repetition; the
// player library calls the message hook on its threads. The measured figures are atomics.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "live/data_queue.h"
#include "mirelo/mirelo.h"
#include "session/player_port.h"
#include "threads/repetition.h"
#include "trelvik/netsdk.h"

namespace rtsp_access {

constexpr uint32_t kMeasureWindowMs = 3000;  // frame-rate and bit-rate measuring window
constexpr uint32_t kStallMs = 10000;         // no frame for this long: the link is lost
constexpr uint32_t kLinkLostPollMs = 10;     // the wait's pace while the owner's link is lost
constexpr uint32_t kPlayerBusyRetryMs = 10;  // retry pause while the player returns -8

// What the display worker needs of its owner, the live handle.
class DisplayOwner : public virtual HostCallbackTarget {
  public:
    virtual CDataQueue& Queue() = 0;
    virtual PlayerPort& Player() = 0;
    virtual bool LinkLost() const = 0;
    // The stream stalled: clear connected, set link lost (the owner's worker reconnects).
    virtual void ReportStall() = 0;
    virtual std::string Url() const = 0;
    // A player message for the host, in the owner's message order.
    virtual void SendPlayerMessage(int32_t code, intptr_t parameter) = 0;
    // The player gave up the running recording (its record-error message).
    virtual void RecordStopped() = 0;
};

class CDisplay : public tessel::CRepetition {
  public:
    explicit CDisplay(DisplayOwner& owner);
    ~CDisplay() override;

    // Fields set by the owner before the stream is opened.
    void SetStreamCallback(StreamCallback callback, uint32_t user);
    StreamHeader& Header() { return header_; }
    void SetHiCodec(uint8_t flag) { hiCodec_ = flag; }
    // A frame rate known before any measurement (the stream description's, or one measured on
    // an earlier connection); 0 for none. A recording's hint until one is measured.
    void SetKnownFrameRate(int32_t rate) { knownRate_.store(rate); }

    // Opens the owner's player stream with the header and shows it in the owner's window; 0, or
    // -1 when opening or playing failed (the worker still runs and feeds the StreamCallback).
    int32_t OpenStream();
    // Header pending, thread created, running set.
    void Start();
    // The player's result: the recording begins at the next key frame, never waiting for a
    // measurement (frames carry their presentation times).
    int32_t StartRecord(const std::string& path, int32_t type);
    // Joins the worker, closes sound and stream.
    void Stop();

    int32_t FrameRate() const { return frameRate_.load(); }
    int32_t BitRate() const { return bitRate_.load(); }
    bool Running() const { return running_; }

  protected:
    int Repetition() override;
    // Also ends the worker's wait on the queue, so that a stop never waits for it.
    void Exit() override;

  private:
    FrameInfo FrameInfoFor(const MediaFrame& frame) const;
    // How long the worker may wait for a frame: until the stall is due, or a short while when
    // the owner's link is lost (the stall clock is held then).
    std::chrono::milliseconds IdleWait() const;
    // No frame came: report a stall once it is due, hold the stall clock while the link is lost.
    void CheckStall();
    void Measure(uint32_t bytes);
    void HandOver(const FrameInfo& info, const uint8_t* bytes, uint32_t count);

    static int32_t ORV_CALL MessageHook(int32_t port, int32_t code, intptr_t parameter, void* user);

    DisplayOwner& owner_;
    bool running_ = false;                     // owner's thread only
    uint64_t opened_ = 0;                      // owner's thread only: the stream it opened
    StreamCallback streamCallback_ = nullptr;  // set before the thread starts
    uint32_t streamUser_ = 0;
    StreamHeader header_{};  // filled before the stream is opened
    std::atomic<bool> headerPending_{true};
    uint32_t lastData_;     // worker thread only
    uint32_t windowStart_;  // worker thread only
    uint64_t frameCount_ = 0;
    uint64_t bytes_ = 0;  // video bytes handed over in the window
    bool windowValid_ = false;
    std::atomic<int32_t> frameRate_{0};
    std::atomic<int32_t> bitRate_{0};
    std::atomic<int32_t> knownRate_{0};
    uint8_t hiCodec_ = 1;
};

}  // namespace rtsp_access
