// RtspAccessImp: a live handle, one live preview of one device stream. It asks the device for
// the encoder's frame rate and size, drives one LiveClient per connection attempt (whose frames
// reach the handle's CDataQueue through the frame assembly), starts a CDisplay on each
// successful connection, reconnects after failure reports and stalls within the reconnect
// budget, polls the alarm state (AlarmPoller), reports link state and alarms to the host, and
// carries out the host's window, recording, snapshot and sound requests. A local recording goes
// on across reconnections, in a new file after each (LiveRecording).
//
// Threads: host threads call the exports. The handle's own work runs on its strand of the
// workers' pool (tessel::TaskPool), one task at a time: the connection steps (a success report
// starting the display, a failure report or stall leading to a reconnection once the reconnect
// pause, a strand timer, has passed). The current client's event-loop thread calls OnStatus,
// which only takes the stream's media information from the client and posts the rest to the
// strand (so that nothing there blocks), and the frame assembly, whose frames wait in the queue
// until the display takes them. The display (its own strand) reports stalls; the alarm poller
// (its own strand, on the device queries' pool) queries the device. No lock is held while a host
// callback runs. Flags shared between them are atomics. The display pointer is guarded by
// displayMutex_ and handed out as a shared_ptr, so no lock is held while the player or a host
// callback runs. The client is made, started and stopped only by start, the strand and stop,
// under clientMutex_ (a client may report before its Start returned: the step that follows
// must come after it); stop closes the strand first, which waits for a running step. A report
// of a client torn down since is dropped (its generation). The handle's player stream and what the
// host asked of it (window, callbacks, sound) live in its PlayerPort, which each display opens and
// closes and the slots forward to.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "http/device_control.h"
#include "live/data_queue.h"
#include "live/frame_assembly.h"
#include "live/live_client.h"
#include "session/alarm_poller.h"
#include "session/display.h"
#include "session/host_handle.h"
#include "session/live_recording.h"
#include "session/pending_record.h"
#include "session/player_port.h"
#include "session/talk_session.h"
#include "threads/task_pool.h"
#include "trelvik/netsdk.h"

namespace rtsp_access {

constexpr uint32_t kReconnectExtraSeconds = 3;  // added to the reconnect pause
constexpr int64_t kReconnectStepMs = 500;       // longest sleep between two looks at the pause
constexpr int32_t kSnapshotPathBytes = 260;

class RtspAccessImp : public HostHandle, public DisplayOwner {
  public:
    // `factory` makes the client of each connection attempt; empty means the RTSP client. The
    // handle's steps and its display run on `pool`, its alarm polls on `queries`.
    explicit RtspAccessImp(const DeviceLoginInfo& login, LiveClientFactory factory = {},
                           tessel::TaskPool& pool = tessel::Workers(),
                           tessel::TaskPool& queries = tessel::Queries());
    ~RtspAccessImp() override;

    // 0 on success, -1 (nothing sent to the host) when the port is 0 or the client cannot start.
    int32_t Start();
    // Start on a given URL (without credentials) with these credentials: no port check, and no
    // HTTP query when the login's HTTP port is 0 (the stream's description then gives the
    // picture size and rate). 0 or -1 as Start.
    int32_t StartUrl(const std::string& url, const std::string& user, const std::string& password);
    // rtsps:// only, before the start: the pinned SHA-256 fingerprint of the server's
    // certificate ("" verifies against the trust store).
    void SetTlsFingerprint(std::string fingerprint) { tlsFingerprint_ = std::move(fingerprint); }
    // Closes the handle's strands (a running step returns first), tears the client and the
    // display down, ends a running talk. Safe more than once. From inside one of the handle's
    // own tasks it would wait for itself: such a stop goes through the reaper.
    void Stop();

    // AccessImp (the other slots are the host handle's)
    int32_t StartRecord(const char* path, int32_t type) override;
    int32_t StopRecord() override;
    // At once while the player makes pictures; else kept for the first picture decoded after
    // the request (from the next key frame), its message coming then on the display's strand.
    int32_t CapturePicture(const char* path, int32_t unused) override;

    int32_t LinkState() const { return linkState_.load(); }
    // NET_ERR_* of the last failed connection attempt (or start), NET_ERR_NONE once one succeeded.
    int32_t LastFailure() const { return lastFailure_.load(); }
    // 0 without a display; else 1 and the display's last figures.
    int32_t GetBitStreamInfo(int32_t* kbitPerSecond, int32_t* framesPerSecond);
    void GetClientParam(ClientParam* param);
    void SetRestoreFrame(int32_t value) { queue_.SetRestoreFrame(value); }
    http::DeviceControl& Control() { return control_; }
    // Two-way talk of this handle (a talk handle is a live handle that is never started).
    TalkSession& Talk() { return talk_; }

    // DisplayOwner
    CDataQueue& Queue() override { return queue_; }
    PlayerPort& Player() override { return player_; }
    bool LinkLost() const override { return linkLost_.load(); }
    void ReportStall() override;
    std::string Url() const override;
    void SendPlayerMessage(int32_t code, intptr_t parameter) override { Send(code, parameter); }
    // A recording this handle started with the display (result 0) or could not (the player's
    // error); `continued`: it goes on after a reconnection.
    void RecordResult(const std::string& path, bool continued, int32_t result);
    // The player stopped the recording on a write failure: true when the host's recording was
    // running until then (a record stop that came first has reported the failure already).
    bool RecordStopped() override { return recording_.End(); }
    bool Recording() const override { return recording_.Active(); }
    void SnapshotDone(const std::string& path, int32_t result) override;
    // Frames the current display gave the player so far; 0 without a display.
    uint64_t FedFrames() const;

    // The client's callbacks (owner = this handle).
    static void OnStatus(int zero, int* result, void* owner);
    static void OnFrame(int kind, int payloadType, const uint8_t* data, int length,
                        const FrameTiming* timing, void* owner);
    static void OnFailure(int32_t reason, void* owner);

  private:
    int32_t StartAt(const std::string& url, bool queryEncoding);
    // On the client's event-loop thread: takes the media information of a success and posts
    // the report to the strand.
    void HandleStatus(int result);
    // The stream's codecs, rate and size from the client's media information (null: none),
    // given to the queue and the frame assembly; the described frame rate (0 for none).
    int32_t TakeMediaInfo(const LiveMediaInfo* client);
    // On the strand: the report of the client of `generation` (dropped for an older one).
    void Connected(uint64_t generation, int32_t describedRate);
    void Lost(uint64_t generation);
    // Starts the display; the path of a recording that went on in a new file, else empty.
    std::string StartDisplay(int32_t describedRate);
    // On the strand: a reconnection when one is due, else the timer for the next look.
    void Step();
    void Reconnect();
    void WakeWorker();
    bool StartClient();
    void TearDownClient();
    void TearDownClientLocked();  // clientMutex_ held
    std::shared_ptr<CDisplay> CurrentDisplay() const;
    void StopDisplay();

    LiveClientFactory factory_;
    tessel::TaskPool& pool_;
    CDataQueue queue_;
    FrameAssembly assembly_;
    http::DeviceControl control_;

    std::atomic<bool> connected_{false};
    std::atomic<bool> linkLost_{false};
    std::atomic<int32_t> linkState_{LINK_STATE_FAILED};
    std::atomic<int32_t> lastFailure_{NET_ERR_NONE};
    std::string user_;  // RTSP credentials; set before the first client, then read only
    std::string password_;
    std::string tlsFingerprint_;  // set before the first client, then read only
    std::atomic<int32_t> reconnectBudget_;
    mutable std::mutex urlMutex_;
    std::string url_;  // guarded by urlMutex_

    // Made, started, stopped and freed under clientMutex_ (start, strand and stop); read
    // without it by the client's own success report (made before it, freed after its last).
    std::mutex clientMutex_;
    std::unique_ptr<LiveClient> client_;
    // Counts the clients made; a report carries the count of its client.
    std::atomic<uint64_t> generation_{0};
    bool started_ = false;  // start, stop: the strands were opened

    mutable std::mutex displayMutex_;
    std::shared_ptr<CDisplay> display_;  // guarded by displayMutex_

    // Stream information from the client and the encoding query.
    std::atomic<int32_t> videoCodec_{0};
    std::atomic<int32_t> audioCodec_{0};
    std::atomic<int32_t> frameRate_{0};
    std::atomic<int32_t> value4_{0};
    std::atomic<int32_t> width_{0};
    std::atomic<int32_t> height_{0};

    // Held by the record start and stop and while a display takes and starts the recording
    // kept for it: a stop never falls between the two. Taken before displayMutex_.
    std::mutex recordMutex_;
    PendingRecord pendingRecord_;           // asked for before any display existed
    LiveRecording recording_;               // the host's recording, across reconnections
    std::atomic<int32_t> measuredRate_{0};  // last frame rate a display measured
    TalkSession talk_;                      // exports on the host's threads; stopped by Stop

    AlarmPoller alarms_;

    uint32_t lastAttempt_;    // strand only (and start, before the strand's first step)
    uint64_t stepTimer_ = 0;  // strand only: the pending look at the reconnect pause

    tessel::Strand strand_;  // last: closed before the members its tasks use go
};

}  // namespace rtsp_access
