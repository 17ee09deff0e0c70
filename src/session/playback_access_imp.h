// PlaybackAccessImp: the handle of one remote playback or one download of a recorded file. It
// owns the record stream worker (CPlaybackRecordFile) and turns what the worker hands over into
// player calls and host messages: for a playback, a paced player stream shown in the caller's
// window (through the handle's PlayerPort, which the thirteen slots forward to); for a
// download, a record file the player writes by remuxing. A download whose file cannot be
// created, written or finished ends with MSG_PLAYBACK_LOST and NET_ERR_FILE as its reason,
// never with MSG_DOWNLOAD_DONE.
//
// Messages: MSG_PLAYBACK_STARTED comes once the player stream is open (pause, single frames,
// sound and speed asked for from inside it work); after MSG_PLAYBACK_END or MSG_PLAYBACK_LOST
// the controls fail.
//
// Threads: the exports run on host threads; media and status arrive on the worker's thread.
// Stop clears the running flag first (which ends a wait for the player's buffer to drain and
// silences status messages), then stops and joins the worker, then closes the player stream
// and the record file. The player stream is guarded by the PlayerPort's stream lock, the record
// file by recordMutex_, the worker by workerMutex_ (a seek or speed on one host thread never
// sends on a worker that a stop on another thread is freeing); the stream description is the
// worker's alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "playback/playback_record_file.h"
#include "playback/record_stream.h"
#include "session/host_handle.h"
#include "trelvik/netsdk.h"
#include "wire/record_wire.h"

namespace rtsp_access {

// Pause between two looks at the player's buffer before the end of a playback is reported.
constexpr uint32_t kDrainPollMs = 10;
// Longest download path kept.
constexpr size_t kDownloadPathBytes = 1024;

class PlaybackAccessImp : public HostHandle, public RecordStreamSink {
  public:
    PlaybackAccessImp(const DeviceLoginInfo& login, const RecordFileInfo& record);
    ~PlaybackAccessImp() override;

    // Playback of the file in the login's window: 0, or -1 when the device could not be asked.
    int32_t StartPlayback();
    // The same on a channel that is already open (tests): 0 or -1.
    int32_t StartPlaybackOn(std::unique_ptr<CommandChannel> channel);
    // Download of the file (by name, or by time range when the record gives both times) to
    // path: 0 or -1.
    int32_t StartDownload(const char* path);
    // Ends the transfer: worker joined, player stream and record file closed. Safe twice.
    void Stop();

    // Playback control; the player's or the device's result, -1 without a stream and once the
    // stream ended (the end of the file, or a lost connection).
    int32_t Pause(int32_t pause);
    int32_t Speed(int32_t speed);
    int32_t Seek(int32_t position);
    int32_t OneByOne();

    RecordMode mode() const { return mode_; }
    // Why the transfer ended with MSG_PLAYBACK_LOST (NET_ERR_*), NET_ERR_NONE before.
    int32_t LastFailure() const { return lastFailure_.load(); }

    // ---- AccessImp (the other slots are the host handle's) ----
    int32_t StartRecord(const char* path, int32_t type) override;
    int32_t CapturePicture(const char* path, int32_t unused) override;
    int32_t StopAudio() override { return player_.IsOpen() ? player_.StopAudio() : 0; }

    // ---- RecordStreamSink (worker thread) ----
    int32_t OnRecordData(const uint8_t* data, int32_t length,
                         const StreamInfoRecord& info) override;
    void OnRecordStatus(int32_t code, intptr_t parameter) override;
    void OnRecordLost(int32_t reason) override;

  private:
    // Starts the worker on `channel`, or on a fresh connection to the login's device without one.
    int32_t StartWorker(RecordMode mode, std::unique_ptr<CommandChannel> channel);
    int32_t PlaybackData(const uint8_t* data, int32_t length, const StreamInfoRecord& info);
    int32_t DownloadData(const uint8_t* data, int32_t length, const StreamInfoRecord& info);
    // Opens (or re-opens) the paced player stream for `info` and shows it.
    void OpenStream(const StreamInfoRecord& info);
    void ReportProgress(const StreamInfoRecord& info);
    void WaitForDrain();
    // Status messages go out only while the transfer runs.
    bool MessagesWanted() const override { return running_.load(); }
    // Finishes the download's file; false when it could not be finished (the reason is kept).
    bool FinishRecordFile();
    // A download whose file failed: the reason is kept, the stream ends as lost.
    int32_t RecordFileFailed(const char* what);

    const RecordFileInfo record_;
    RecordMode mode_ = RecordMode::kPlayback;
    std::atomic<bool> running_{false};
    std::mutex workerMutex_;  // held by the host threads' sends; the worker never takes it
    std::unique_ptr<CPlaybackRecordFile> worker_;  // guarded by workerMutex_
    std::atomic<int32_t> speedCode_{0};  // the last speed asked for, for streams opened later
    std::atomic<int32_t> lastFailure_{NET_ERR_NONE};

    StreamInfoRecord current_;  // the description the stream was last opened with (worker)
    bool haveStream_ = false;   // worker
    // The device started the playback, but the player stream opens with the file header that
    // follows: the start message goes out then, so that controls asked from inside it or right
    // after it reach an open stream (worker).
    bool startedPending_ = false;
    std::atomic<bool> ended_{false};  // the stream ended: controls fail

    std::mutex recordMutex_;
    int32_t recordStream_ = 0;  // the download's record file, guarded by recordMutex_
    std::string downloadPath_;
    uint64_t spanMs_ = 0;  // time the download covers, for its percentage (ranges of years)
    int32_t percent_ = 0;  // last percentage reported; the messages point at it
};

// Speed argument of NET_PlayBackSpeed to a speed code: 0..4 and 10..13; -1 for other values.
int32_t SpeedCode(int32_t speed);

}  // namespace rtsp_access
