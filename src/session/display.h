// CDisplay: the display worker of a connected live stream, a strand of the workers' pool
// (tessel::TaskPool). Each frame appended to the owner's CDataQueue while no turn is pending
// posts one turn (the queue's frame listener: one hand-off per frame at most, none while a turn
// waits). The strand allows inline turns: a turn posted from an event loop's round runs on that
// loop's thread once the round is done (no thread switch at all), unless a turn of it once ran
// so long that the loop was taken over (rtsp::LoopPool); then it runs on the pool. A turn takes
// the frames that are there, at most kFramesPerTurn so that other strands
// get a thread, gives the stream header and every frame to the host's StreamCallback and to the
// player library (which decodes and shows them), and measures frame rate (pictures) and bit rate
// over 3-second windows. A strand timer reports a stream that sent nothing for 10 s to its owner,
// after which the display takes no more frames. Each frame is handed over in place (a start code
// in the frame's headroom) and given back to the queue.
//
// The player gets frames only while something uses them: a window, a decode or draw callback,
// sound, a recording or a pending snapshot. Feeding starts at the next key frame once one is on
// and ends (the player's buffer dropped) once none is. A key frame that feeding starts at gets
// the stream's last parameter sets in front when it carries none itself (encoders may send them
// with the first key frame only), so that the player can decode and record from it. A snapshot
// asked while the player makes no pictures waits (RequestSnapshot): the player decodes from the
// next key frame fed, and the display writes the first picture decoded after the request (on a
// strand of its own, so that no turn waits for the encoding), or reports a failure after
// kSnapshotWaitMs (a strand timer) or when the display stops.
//
// Ownership: the live handle creates one on each successful connection and stops it before
// reconnecting and when it stops; an export may still hold it for a while. The player stream is
// the owner's PlayerPort: the display opens it on start and closes on stop the stream it opened
// (never a later display's), while the owner's slots reach it through the port. Threads: the
// owner's threads call the set/open/start/stop operations; the turns and timers run on the
// display's strand (one at a time, on a loop's or a pool's thread); the player library calls the
// message hook on its threads. Stop closes the strand, which waits for a running turn (a
// StreamCallback in progress) unless Stop is called from inside it. The measured figures are
// atomics.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "live/data_queue.h"
#include "live/parameter_sets.h"
#include "mirelo/mirelo.h"
#include "session/player_port.h"
#include "threads/task_pool.h"
#include "trelvik/netsdk.h"

namespace rtsp_access {

constexpr uint32_t kMeasureWindowMs = 3000;  // frame-rate and bit-rate measuring window
constexpr uint32_t kStallMs = 10000;         // no frame for this long: the link is lost
constexpr uint32_t kLinkLostPollMs = 10;  // the stall check's pace while the owner's link is lost
constexpr uint32_t kPlayerBusyRetryMs = 10;  // retry pause while the player returns -8
constexpr uint32_t kSnapshotWaitMs = 10000;  // a pending snapshot fails after this long
constexpr int kFramesPerTurn = 32;           // frames one turn takes before others get a thread

// What the display worker needs of its owner, the live handle.
class DisplayOwner : public virtual HostCallbackTarget {
  public:
    virtual CDataQueue& Queue() = 0;
    virtual PlayerPort& Player() = 0;
    virtual bool LinkLost() const = 0;
    // The stream stalled: clear connected, set link lost (the owner's strand reconnects).
    virtual void ReportStall() = 0;
    virtual std::string Url() const = 0;
    // A player message for the host, in the owner's message order.
    virtual void SendPlayerMessage(int32_t code, intptr_t parameter) = 0;
    // The player gave up the running recording (its record-error message): true when the
    // host's recording ran until then, so that the message goes on to the host.
    virtual bool RecordStopped() = 0;
    // True while the host's recording runs (the player must be fed for it).
    virtual bool Recording() const = 0;
    // A pending snapshot was written into `path` (result 0) or could not be (the player's
    // error, or -1 when no picture came in time or the display stopped).
    virtual void SnapshotDone(const std::string& path, int32_t result) = 0;
};

class CDisplay {
  public:
    explicit CDisplay(DisplayOwner& owner, tessel::TaskPool& pool = tessel::Workers());
    ~CDisplay();
    CDisplay(const CDisplay&) = delete;
    CDisplay& operator=(const CDisplay&) = delete;

    // Fields set by the owner before the stream is opened.
    void SetStreamCallback(StreamCallback callback, uint32_t user);
    StreamHeader& Header() { return header_; }
    void SetHiCodec(uint8_t flag) { hiCodec_ = flag; }
    // A frame rate known before any measurement (the stream description's, or one measured on
    // an earlier connection); 0 for none. A recording's hint until one is measured.
    void SetKnownFrameRate(int32_t rate) { knownRate_.store(rate); }

    // Opens the owner's player stream with the header and shows it in the owner's window; 0, or
    // -1 when opening or playing failed (the display still runs and feeds the StreamCallback).
    int32_t OpenStream();
    // Header pending, the strand opened, the stall timer armed and the queue's frames taken
    // from now on (frames queued before come first).
    void Start();
    // The player's result: the recording begins at the next key frame, never waiting for a
    // measurement (frames carry their presentation times).
    int32_t StartRecord(const std::string& path, int32_t type);
    // Closes the strand (a running turn returns first, unless this is called from inside it),
    // fails a pending snapshot, closes sound and stream.
    void Stop();
    // True while the player makes pictures from the frames it is fed (or will from the first it
    // is fed on this display): a snapshot can be taken at once, and holds no stale picture.
    bool Decoding() const {
        return owner_.Player().Decoding() && (feeding_.load() || fed_.load() == 0);
    }
    // A snapshot of the next picture decoded, written on the display's strand (SnapshotDone). 0
    // when kept, -1 once the display has stopped.
    int32_t RequestSnapshot(const std::string& path);
    // Frames given to the player so far (video and audio).
    uint64_t FedFrames() const { return fed_.load(); }

    int32_t FrameRate() const { return frameRate_.load(); }
    int32_t BitRate() const { return bitRate_.load(); }
    bool Running() const { return running_; }

  private:
    // One turn on the strand: the frames that wait, at most kFramesPerTurn, then another turn
    // if more may wait.
    void Drain();
    void HandleFrame(std::unique_ptr<MediaFrame> frame);
    void SendHeader(const MediaFrame& first);
    FrameInfo FrameInfoFor(const MediaFrame& frame) const;
    // The stall timer: reports a stall once no frame came for kStallMs, holds the stall clock
    // while the owner's link is lost, and arms itself again otherwise.
    void CheckStall();
    void Measure(uint32_t bytes);
    // `withSets`: the frame carries the parameter sets itself; when feeding starts at a frame
    // that does not, the player gets the stream's last ones in front of it.
    void HandOver(const FrameInfo& info, const uint8_t* bytes, uint32_t count, bool key,
                  bool withSets);
    // Whether this frame goes to the player: feeding starts at a key frame while something
    // uses the frames and ends when nothing does. *starts: feeding starts at this frame.
    bool Feed(bool key, bool* starts);
    // Writes pending snapshots once a picture came after their request, fails them once they
    // waited too long.
    void ServeSnapshots();
    // The writer's task: writes the snapshots ServeSnapshots found ready (toWrite_) and fails
    // those that timed out (toFail_).
    void WriteSnapshots();
    // Fails every pending snapshot (SnapshotDone with -1), those ready and not written too, and
    // stops watching for pictures.
    void FailSnapshots();

    static int32_t ORV_CALL MessageHook(int32_t port, int32_t code, intptr_t parameter, void* user);

    DisplayOwner& owner_;
    bool running_ = false;                     // owner's thread only
    uint64_t opened_ = 0;                      // owner's thread only: the stream it opened
    StreamCallback streamCallback_ = nullptr;  // set before the thread starts
    uint32_t streamUser_ = 0;
    StreamHeader header_{};  // filled before the stream is opened
    std::atomic<bool> headerPending_{true};
    uint32_t lastData_;     // strand only (and Start, before it)
    uint32_t windowStart_;  // strand only (and Start, before it)
    uint64_t frameCount_ = 0;
    uint64_t bytes_ = 0;  // video bytes handed over in the window
    bool windowValid_ = false;
    std::atomic<int32_t> frameRate_{0};
    std::atomic<int32_t> bitRate_{0};
    std::atomic<int32_t> knownRate_{0};
    uint8_t hiCodec_ = 1;
    std::atomic<bool> feeding_{false};  // written on the strand only
    ParameterSets parameterSets_;       // strand only: the sets the stream carried last
    std::atomic<uint64_t> fed_{0};

    std::mutex snapshotMutex_;
    std::vector<std::string> snapshotPaths_;  // guarded by snapshotMutex_
    uint64_t snapshotPictures_ = 0;     // guarded by snapshotMutex_: port's count at the request
    uint32_t snapshotAsked_ = 0;        // guarded by snapshotMutex_: tick of the first request
    bool snapshotsClosed_ = false;      // guarded by snapshotMutex_: the display stopped
    std::vector<std::string> toWrite_;  // guarded by snapshotMutex_: ready, for the writer
    std::vector<std::string> toFail_;   // guarded by snapshotMutex_: timed out, for the writer
    std::atomic<bool> snapshotPending_{false};
    std::atomic<bool> stopping_{false};  // set by Stop: a turn waiting on a full player ends

    tessel::Strand writer_;  // writes the snapshots a turn found ready, off the turn
    tessel::Strand strand_;  // last: closed before the members its tasks use go
};

}  // namespace rtsp_access
