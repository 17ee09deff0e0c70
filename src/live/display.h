// CDisplay: the display worker of a connected live stream. A thread of its own takes frames from
// the owner's CDataQueue one at a time, gives the stream header and every frame to the host's
// StreamCallback and to the player library (which decodes and shows them), measures frame rate
// and bit rate over 3-second windows, starts a recording that waits for the first measurement,
// and reports a stream that sent nothing for 10 s to its owner, then ends itself.
//
// Ownership: the live handle creates one on each successful connection and stops and destroys it
// before reconnecting and when it stops. Threads: the owner's threads call the set/open/start/
// stop operations; the worker thread runs Repetition; the player library calls the message and
// decode hooks on its threads. `port_` is guarded by `streamLock_` (written under the write lock
// only, read under the read lock by the owner's player calls); the measured figures are atomics;
// the pending recording guards itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "live/data_queue.h"
#include "live/pending_record.h"
#include "mirelo/mirelo.h"
#include "threads/mutex.h"
#include "threads/repetition.h"
#include "trelvik/netsdk.h"

namespace rtsp_access {

constexpr size_t kDisplayBufferBytes = 1024000;   // hand-over buffer, grown only for larger frames
constexpr uint32_t kMeasureWindowMs = 3000;       // frame-rate and bit-rate measuring window
constexpr uint32_t kStallMs = 10000;              // no frame for this long: the link is lost
constexpr uint32_t kIdleSleepMs = 10;             // sleep of the worker when the queue is empty
constexpr uint32_t kPlayerBusyRetryMs = 10;       // retry pause while the player returns -8

// What the display worker needs of its owner, the live handle.
class DisplayOwner {
public:
    virtual ~DisplayOwner() = default;
    virtual int32_t OwnerHandle() const = 0;
    virtual CDataQueue& Queue() = 0;
    virtual bool LinkLost() const = 0;
    // The stream stalled: clear connected, set link lost (the owner's worker reconnects).
    virtual void ReportStall() = 0;
    virtual std::string Url() const = 0;
    virtual MessageCallback HostMessageCallback() const = 0;
    virtual uint32_t HostUserValue() const = 0;
    // True once the host stopped the handle: no host callback is made any more.
    virtual bool HostCallbacksOff() const { return false; }
};

class CDisplay : public tessel::CRepetition {
public:
    explicit CDisplay(DisplayOwner& owner);
    ~CDisplay() override;

    // Fields set by the owner before the stream is opened.
    void SetStreamCallback(StreamCallback callback, uint32_t user);
    // Stores both; with an open port also registers the decode hook.
    void SetDecodeCallback(DecodeCallback callback, uint32_t user);
    StreamHeader& Header() { return header_; }
    void SetHiCodec(uint8_t flag) { hiCodec_ = flag; }

    // -1 for 0 or -1 (nothing stored); else stores it and, with an open port, Orv_Play gives the
    // result (0 or -1); without a port 0.
    int32_t SetWindow(int32_t window);
    // Opens the player stream with the header; 0, or -1 when opening or playing failed (the
    // worker still runs and feeds the StreamCallback).
    int32_t OpenStream();
    // Header pending, thread created, running set.
    void Start();
    // -1 (kept, starts at the next measurement) while no frame rate was measured; else the
    // player's result.
    int32_t StartRecord(const std::string& path, int32_t type);
    // Joins the worker, closes sound and stream.
    void Stop();

    // The player stream and its lock, for the owner's slot operations.
    int32_t Port() const { return port_; }
    tessel::ReadWriteMutex& StreamLock() { return streamLock_; }

    int32_t FrameRate() const { return frameRate_.load(); }
    int32_t BitRate() const { return bitRate_.load(); }
    bool SoundOn() const { return soundOn_.load(); }
    void SetSoundOn(bool on) { soundOn_.store(on); }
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
    static void ORV_CALL DecodeHook(int32_t port, const uint8_t* data, int32_t size,
                                    int32_t width, int32_t height, int32_t type, void* user);

    DisplayOwner& owner_;
    std::atomic<int32_t> window_{0};
    int32_t port_ = 0;  // guarded by streamLock_
    tessel::ReadWriteMutex streamLock_;
    std::atomic<DecodeCallback> decodeCallback_{nullptr};
    std::atomic<uint32_t> decodeUser_{0};
    std::atomic<bool> soundOn_{false};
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
