// CDisplay: the display worker of a connected live stream. A thread of its own takes frames from
// the owner's CDataQueue one at a time, gives the stream header and every frame to the host's
// StreamCallback and to the player library (which decodes and shows them), measures frame rate
// and bit rate over 3-second windows, starts a recording that waits for the first measurement,
// and reports a stream that sent nothing for 10 s to its owner, then ends itself.
//
// Ownership: the live handle creates one on each successful connection and stops and destroys it
// before reconnecting and when it stops. The player stream is the owner's PlayerPort: the
// display opens it on start and closes it on stop, while the owner's slots reach it through the
// port. Threads: the owner's threads call the set/open/start/stop operations; the worker thread
// runs Repetition; the player library calls the message hook on its threads. The measured
// figures are atomics; the pending recording guards itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "live/data_queue.h"
#include "mirelo/mirelo.h"
#include "session/pending_record.h"
#include "session/player_port.h"
#include "threads/repetition.h"
#include "trelvik/netsdk.h"

namespace rtsp_access {

constexpr size_t kDisplayBufferBytes = 1024000;   // hand-over buffer, grown only for larger frames
constexpr uint32_t kMeasureWindowMs = 3000;       // frame-rate and bit-rate measuring window
constexpr uint32_t kStallMs = 10000;              // no frame for this long: the link is lost
constexpr uint32_t kIdleSleepMs = 10;             // sleep of the worker when the queue is empty
constexpr uint32_t kPlayerBusyRetryMs = 10;       // retry pause while the player returns -8

// What the display worker needs of its owner, the live handle.
class DisplayOwner : public HostCallbackTarget {
public:
    virtual CDataQueue& Queue() = 0;
    virtual PlayerPort& Player() = 0;
    virtual bool LinkLost() const = 0;
    // The stream stalled: clear connected, set link lost (the owner's worker reconnects).
    virtual void ReportStall() = 0;
    virtual std::string Url() const = 0;
    virtual MessageCallback HostMessageCallback() const = 0;
    virtual uint32_t HostUserValue() const = 0;
};

class CDisplay : public tessel::CRepetition {
public:
    explicit CDisplay(DisplayOwner& owner);
    ~CDisplay() override;

    // Fields set by the owner before the stream is opened.
    void SetStreamCallback(StreamCallback callback, uint32_t user);
    StreamHeader& Header() { return header_; }
    void SetHiCodec(uint8_t flag) { hiCodec_ = flag; }

    // Opens the owner's player stream with the header and shows it in the owner's window; 0, or
    // -1 when opening or playing failed (the worker still runs and feeds the StreamCallback).
    int32_t OpenStream();
    // Header pending, thread created, running set.
    void Start();
    // -1 (kept, starts at the next measurement) while no frame rate was measured; else the
    // player's result.
    int32_t StartRecord(const std::string& path, int32_t type);
    // Joins the worker, closes sound and stream.
    void Stop();

    int32_t FrameRate() const { return frameRate_.load(); }
    int32_t BitRate() const { return bitRate_.load(); }
    bool Running() const { return running_; }

protected:
    int Repetition() override;

private:
    // The 24-byte block of a FrameInfo (or of the header) for the StreamCallback.
    static StreamInfoBlock BlockOf(const StreamHeader& info);
    FrameInfo FrameInfoFor(const MediaFrame& frame) const;
    void Measure(uint32_t bytes);
    void HandOver(const FrameInfo& info, uint32_t count);

    static int32_t ORV_CALL MessageHook(int32_t port, int32_t code, intptr_t parameter,
                                        void* user);

    DisplayOwner& owner_;
    bool running_ = false;  // owner's thread only
    std::vector<uint8_t> buffer_;  // worker thread only
    StreamCallback streamCallback_ = nullptr;  // set before the thread starts
    uint32_t streamUser_ = 0;
    StreamHeader header_{};  // filled before the stream is opened
    std::atomic<bool> headerPending_{true};
    uint32_t lastData_;     // worker thread only
    uint32_t windowStart_;  // worker thread only
    uint64_t frameCount_ = 0;
    uint64_t kilobits_ = 0;
    bool windowValid_ = false;
    std::atomic<int32_t> frameRate_{0};
    std::atomic<int32_t> bitRate_{0};
    PendingRecord pendingRecord_;  // waits for the first measured frame rate
    uint8_t hiCodec_ = 1;
};

}  // namespace rtsp_access
