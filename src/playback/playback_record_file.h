// CPlaybackRecordFile: the record stream worker of one playback or download. It owns the command
// connection, asks the device for the file (by name or by time range), and runs the message loop
// (RecordMessageLoop) on its own thread, which hands media and status to the owner's sink.
//
// Owned by its PlaybackAccessImp, which starts it, sends seek and speed from the host's threads
// and stops it. Sends from both threads go through CommandChannel::SendMessage, one message at a
// time. Stop clears the running flag, shuts the connection (ending a blocked read) and joins the
// thread; after it returns the sink is never called again. Called on the worker's own thread
// (from inside the sink) Stop only asks for the end; the owner joins later.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "command/command_channel.h"
#include "playback/record_stream.h"
#include "threads/repetition.h"
#include "trelvik/netsdk.h"

namespace rtsp_access {

// Connect time-out of a record stream, also the per-wait time-out of its reads.
constexpr uint32_t kRecordConnectTimeoutMs = 5000;

class CPlaybackRecordFile : public tessel::CRepetition {
  public:
    CPlaybackRecordFile(const DeviceLoginInfo& login, const RecordFileInfo& request,
                        RecordMode mode, RecordStreamSink& sink);
    ~CPlaybackRecordFile() override;

    // Connects, sends the request for the file and starts the thread. 0, or -1 when the
    // connection or the request failed (nothing runs then).
    int32_t Start();
    // Runs on a channel that is already open (tests and fuzz targets): sends the request and
    // starts the thread.
    int32_t StartOn(std::unique_ptr<CommandChannel> channel);
    void Stop();

    // Seek to a position (seconds from the start of what is sent) and resume: 0 or -1.
    int32_t Seek(int32_t position);
    // Speed code to the device (codes below 2 are sent as 0): 0 or -1.
    int32_t SetSpeed(int32_t code);
    // The host paused (or resumed) the playback: a silent device is not lost meanwhile.
    void SetPaused(bool paused);

    RecordMode mode() const { return mode_; }
    bool running() const { return running_.load(); }
    uint32_t currentFrameTime() const;

  protected:
    int Repetition() override;

  private:
    int32_t SendRequest();

    const DeviceLoginInfo login_;
    const RecordFileInfo request_;
    const RecordMode mode_;
    RecordStreamSink& sink_;
    std::atomic<bool> running_{false};
    std::unique_ptr<CommandChannel> channel_;  // set before the thread starts, kept until join
    SocketChannel* socket_ = nullptr;          // channel_ when it is a socket
    std::unique_ptr<RecordMessageLoop> loop_;  // the worker thread's
};

// The file name of a request: up to 128 bytes, cut at the first NUL.
std::string RequestFileName(const RecordFileInfo& request);

}  // namespace rtsp_access
