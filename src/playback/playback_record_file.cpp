#include "playback/playback_record_file.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/settings.h"
#include "playback/record_search.h"
#include "wire/record_wire.h"

namespace rtsp_access {

std::string RequestFileName(const RecordFileInfo& request) {
    return std::string(request.fileName, strnlen(request.fileName, sizeof request.fileName));
}

CPlaybackRecordFile::CPlaybackRecordFile(const DeviceLoginInfo& login,
                                         const RecordFileInfo& request, RecordMode mode,
                                         RecordStreamSink& sink)
    : login_(login), request_(request), mode_(mode), sink_(sink) {}

CPlaybackRecordFile::~CPlaybackRecordFile() {
    Stop();
    DestroyThread();
}

int32_t CPlaybackRecordFile::Start() {
    auto socket = std::make_unique<SocketChannel>();
    SocketChannel* raw = socket.get();
    if (!socket->Open(LoginHost(login_.host), login_.port, kRecordConnectTimeoutMs)) return -1;
    socket_ = raw;
    return StartOn(std::move(socket));
}

int32_t CPlaybackRecordFile::StartOn(std::unique_ptr<CommandChannel> channel) {
    if (!channel || channel_) return -1;
    channel_ = std::move(channel);
    loop_ = std::make_unique<RecordMessageLoop>(*channel_, sink_, mode_, request_.startPosition,
                                                RequestFileName(request_), running_,
                                                kSilentWaitTimes * platform::WaitTimeMs());
    if (SendRequest() != 0) return -1;
    running_ = true;
    if (!CreateThread(true, 0)) {
        running_ = false;
        return -1;
    }
    return 0;
}

int32_t CPlaybackRecordFile::SendRequest() {
    if (mode_ == RecordMode::kDownloadByTime) {
        TimeDownloadRequest r;
        // The channel the entry was searched on; an entry made by hand names it in stream.
        r.channel = request_.searchChannel != 0 ? static_cast<int32_t>(request_.searchChannel)
                                                : static_cast<int32_t>(request_.stream) + 1;
        r.recordType = DeviceRecordType(request_.recordType, false);
        r.start = HostToDeviceTime(request_.startTime);
        r.end = HostToDeviceTime(request_.endTime);
        uint8_t payload[kTimeDownloadSize];
        encodeTimeDownload(r, payload);
        return channel_->SendMessage(cmd::kDownloadByTime, payload, sizeof payload);
    }
    const std::string name = RequestFileName(request_);
    return channel_->SendMessage(cmd::kPlayByName, name.data(), static_cast<uint32_t>(name.size()));
}

void CPlaybackRecordFile::Stop() {
    running_ = false;
    // The shut connection ends a blocked read; the socket is closed once the thread is joined,
    // so its descriptor is never given back while the worker still waits on it.
    if (socket_ != nullptr) socket_->Shutdown();
    DestroyThread();
    // If the thread still runs, as when the worker itself called Stop, the socket stays open for a
    // later Stop.
    if (socket_ != nullptr && !IsRunning()) socket_->Close();
}

int CPlaybackRecordFile::Repetition() {
    if (!running_.load() || !loop_) {
        SetExit(true);
        return 0;
    }
    if (loop_->Step() == RecordMessageLoop::Result::kEnd) SetExit(true);
    return 0;
}

int32_t CPlaybackRecordFile::Seek(int32_t position) {
    if (!channel_ || !running_.load()) return -1;
    uint8_t seek[kStreamRequestSize];
    uint8_t resume[kStreamRequestSize];
    encodeStreamRequest(position, seek);
    encodeStreamRequest(0, resume);
    // Resume follows only a seek that was sent. Each message takes the send lock separately, so
    // one from another thread may fall between them.
    if (channel_->SendMessage(cmd::kSeek, seek, sizeof seek) != 0) return -1;
    return channel_->SendMessage(cmd::kResume, resume, sizeof resume);
}

int32_t CPlaybackRecordFile::SetSpeed(int32_t code) {
    if (!channel_ || !running_.load()) return -1;
    uint8_t payload[kStreamRequestSize];
    encodeStreamRequest(code < 2 ? 0 : code, payload);
    return channel_->SendMessage(cmd::kSpeed, payload, sizeof payload);
}

void CPlaybackRecordFile::SetPaused(bool paused) {
    if (loop_) loop_->SetPaused(paused);
}

uint32_t CPlaybackRecordFile::currentFrameTime() const {
    // Gives 0 until StartOn has built the loop.
    return loop_ ? loop_->currentFrameTime() : 0;
}

}  // namespace rtsp_access
