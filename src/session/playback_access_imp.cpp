#include "session/playback_access_imp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "mirelo/mirelo.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/directories.h"
#include "session/stream_info.h"

namespace rtsp_access {
namespace {

// Frame-rate change below which a stream keeps its description.
constexpr int kFrameRateTolerance = 2;

bool IsAacRate(uint16_t code) { return code >= ORV_AUDIO_AAC_8000 && code <= ORV_AUDIO_AAC_48000; }

// The span of a recording named "A_B_C_D": parts C and D are its start and end times.
uint64_t NameSpanMs(const std::string& name) {
    int a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(name.c_str(), "%d_%d_%d_%d", &a, &b, &c, &d) != 4 || d <= c) return 0;
    return static_cast<uint64_t>(int64_t{d} - int64_t{c}) * 1000u;
}

}  // namespace

int32_t SpeedCode(int32_t speed) {
    if (speed >= 0 && speed <= 4) return speed;
    if (speed >= 10 && speed <= 13) return 255 - (speed - 10);
    return -1;
}

PlaybackAccessImp::PlaybackAccessImp(const DeviceLoginInfo& login, const RecordFileInfo& record)
    : HostHandle(login), record_(record) {}

PlaybackAccessImp::~PlaybackAccessImp() { Stop(); }

int32_t PlaybackAccessImp::StartPlayback() { return StartWorker(RecordMode::kPlayback, nullptr); }

int32_t PlaybackAccessImp::StartPlaybackOn(std::unique_ptr<CommandChannel> channel) {
    if (!channel) return -1;
    return StartWorker(RecordMode::kPlayback, std::move(channel));
}

int32_t PlaybackAccessImp::StartDownload(const char* path) {
    if (path == nullptr) return -1;
    downloadPath_.assign(path, strnlen(path, kDownloadPathBytes - 1));
    platform::EnsureDirectories(downloadPath_.c_str());
    const bool byTime = record_.startTime != 0 && record_.endTime != 0;
    if (byTime) {
        spanMs_ = record_.endTime > record_.startTime
                      ? uint64_t{record_.endTime - record_.startTime} * 1000u
                      : 0;
    } else {
        spanMs_ = NameSpanMs(RequestFileName(record_));
    }
    return StartWorker(byTime ? RecordMode::kDownloadByTime : RecordMode::kDownloadByName, nullptr);
}

int32_t PlaybackAccessImp::StartWorker(RecordMode mode, std::unique_ptr<CommandChannel> channel) {
    std::lock_guard<std::mutex> lock(workerMutex_);
    if (worker_) return -1;
    mode_ = mode;
    worker_ = std::make_unique<CPlaybackRecordFile>(login_, record_, mode, *this);
    running_.store(true);
    if ((channel ? worker_->StartOn(std::move(channel)) : worker_->Start()) != 0) {
        running_.store(false);
        worker_.reset();
        return -1;
    }
    return 0;
}

void PlaybackAccessImp::Stop() {
    running_.store(false);
    std::unique_ptr<CPlaybackRecordFile> worker;
    {
        // Waits for a seek or speed being sent; later ones find no worker.
        std::lock_guard<std::mutex> lock(workerMutex_);
        worker = std::move(worker_);
    }
    // Joined outside the lock: the worker's sink calls may send to the host, which may call
    // the controls from there.
    if (worker) worker->Stop();
    worker.reset();
    player_.With([](int32_t port) { return Orv_Stop(port); });
    player_.Close();
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        if (recordStream_ != 0) {
            Orv_CloseStreamRecord(recordStream_);
            recordStream_ = 0;
        }
        percent_ = 0;
    }
    // The callbacks still running on the player's threads have returned.
    WaitForHostCallbacks();
}

int32_t PlaybackAccessImp::Pause(int32_t pause) {
    if (ended_.load()) return -1;
    const int32_t r = player_.With([pause](int32_t port) { return Orv_Pause(port, pause); });
    if (r >= 0) {
        std::lock_guard<std::mutex> lock(workerMutex_);
        if (worker_) worker_->SetPaused(pause != 0);
    }
    return r;
}

int32_t PlaybackAccessImp::OneByOne() {
    if (ended_.load()) return -1;
    return player_.With([](int32_t port) { return Orv_OneByOne(port); });
}

int32_t PlaybackAccessImp::Speed(int32_t speed) {
    const int32_t code = SpeedCode(speed);
    if (code < 0 || ended_.load()) return -1;
    {
        std::lock_guard<std::mutex> lock(workerMutex_);
        if (!worker_ || worker_->SetSpeed(code) != 0) return -1;
    }
    speedCode_.store(code);
    // Before the file header there is no stream yet: the stream takes the speed when it opens.
    if (!player_.IsOpen()) return 0;
    return player_.With([code](int32_t port) { return Orv_SetSpeed(port, code); });
}

int32_t PlaybackAccessImp::Seek(int32_t position) {
    if (ended_.load()) return -1;
    std::lock_guard<std::mutex> lock(workerMutex_);
    if (!worker_) return -1;
    // The buffer is emptied before the device is asked: frames of the new position may come
    // as soon as the request is out, and a reset after it would drop them.
    player_.With([](int32_t port) { return Orv_ResetVideoBuffer(port); });
    return worker_->Seek(position) == 0 ? 0 : -1;
}

int32_t PlaybackAccessImp::StartRecord(const char* path, int32_t type) {
    if (path == nullptr) return -1;
    platform::EnsureDirectories(path);
    return player_.StartRecord(path, type, 0);
}

int32_t PlaybackAccessImp::CapturePicture(const char* path, int32_t /*unused*/) {
    if (path == nullptr) return -1;
    platform::EnsureDirectories(path);
    return player_.Snapshot(path);
}

// ---- worker thread ----

int32_t PlaybackAccessImp::OnRecordData(const uint8_t* data, int32_t length,
                                        const StreamInfoRecord& info) {
    return mode_ == RecordMode::kPlayback ? PlaybackData(data, length, info)
                                          : DownloadData(data, length, info);
}

void PlaybackAccessImp::OpenStream(const StreamInfoRecord& info) {
    player_.Close();
    current_ = info;
    current_.kind = kInfoKindStreamStart;
    current_.timeMs = 0;
    // A playback stream is not live: flag 1 lets the player decode it with threads.
    haveStream_ = player_.Open(PlayerInfoOf(current_), 1, nullptr, nullptr) == 0;
    if (!haveStream_) return;
    player_.Play();
    const int32_t speed = speedCode_.load();
    if (speed != 0) player_.With([speed](int32_t port) { return Orv_SetSpeed(port, speed); });
}

int32_t PlaybackAccessImp::PlaybackData(const uint8_t* data, int32_t length,
                                        const StreamInfoRecord& info) {
    if (info.kind == kInfoKindStreamStart) {
        OpenStream(info);
    } else if (!haveStream_) {
        return 0;  // nothing to show frames in before the file header
    } else if (info.kind == kInfoKindAudio && info.audioCodec != current_.audioCodec) {
        if (current_.audioCodec == ORV_AUDIO_AAC && IsAacRate(info.audioCodec)) {
            // The stream takes the rate from each ADTS header already: the frame's own rate
            // code names the same audio, not new audio.
            current_.audioCodec = info.audioCodec;
        } else {
            StreamInfoRecord next = current_;
            next.audioCodec = info.audioCodec;
            OpenStream(next);
        }
    } else if (info.kind == kInfoKindVideo && info.videoCodec != 0) {
        if (info.videoCodec == current_.videoCodec) {
            if (info.frameRate != 0 &&
                std::abs(int{info.frameRate} - int{current_.frameRate}) >= kFrameRateTolerance) {
                current_.frameRate = info.frameRate;
                OrvStreamInfo rate{};
                rate.frameRate = info.frameRate;
                player_.With([&rate](int32_t port) { return Orv_SetStreamInfo(port, &rate); });
            }
        } else {
            StreamInfoRecord next = current_;
            next.videoCodec = info.videoCodec;
            if (info.frameRate != 0) next.frameRate = info.frameRate;
            if (info.width != 0) next.width = info.width;
            if (info.height != 0) next.height = info.height;
            OpenStream(next);
        }
    }
    OrvStreamInfo frame = PlayerInfoOf(info);
    const int32_t r = player_.InputData(data, length, &frame);
    if (startedPending_ && info.kind == kInfoKindStreamStart) {
        startedPending_ = false;
        Send(kStatusPlaybackStarted, 0);
    }
    return r == ORV_ERR_BUFFER_FULL ? kSinkFull : r;
}

int32_t PlaybackAccessImp::DownloadData(const uint8_t* data, int32_t length,
                                        const StreamInfoRecord& info) {
    OrvStreamInfo frame = PlayerInfoOf(info);
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        if (recordStream_ == 0) {
            // The end of a range the device holds nothing for makes no file.
            if (length == 0 && info.kind != kInfoKindStreamStart) return 0;
            if (Orv_OpenStreamRecord(downloadPath_.c_str(), &frame, &recordStream_) != 0) {
                recordStream_ = 0;
                return RecordFileFailed("cannot be created");
            }
            current_ = info;
        }
        // The file's AAC track takes its rate from the ADTS headers: frames are given as that.
        if (info.kind == kInfoKindAudio && current_.audioCodec == ORV_AUDIO_AAC &&
            IsAacRate(info.audioCodec))
            frame.audioCodec = ORV_AUDIO_AAC;
        if (Orv_InputRecordData(recordStream_, data, length, &frame) < 0)
            return RecordFileFailed("cannot be written");
    }
    if (length >= 1 && HasMessageCallback()) ReportProgress(info);
    return 0;
}

void PlaybackAccessImp::ReportProgress(const StreamInfoRecord& info) {
    if (spanMs_ == 0 || info.kind != kInfoKindVideo) return;
    // Time covered so far: up to the end of the newest video frame, from the start of what is
    // sent (the file's own start for a download by name, the range's start for one by time).
    const uint32_t frameMs = info.frameRate > 0 ? 1000u / info.frameRate : 0;
    const uint64_t covered = uint64_t{info.timeMs} + frameMs;
    const int32_t percent = static_cast<int32_t>(std::min<uint64_t>(100, covered * 100 / spanMs_));
    if (percent == percent_) return;
    if (percent_ > 99) {
        SendValue(kStatusDownloadDone, &percent_);
        return;
    }
    percent_ = percent;
    SendValue(kStatusDownloadProgress, &percent_);
}

void PlaybackAccessImp::OnRecordStatus(int32_t code, intptr_t parameter) {
    if (!running_.load()) return;
    if (code == kStatusPlaybackStarted && mode_ == RecordMode::kPlayback) {
        startedPending_ = true;  // sent once the file header opened the stream
        return;
    }
    if (startedPending_) {
        // The stream never opened: the start still comes before what follows it.
        startedPending_ = false;
        Send(kStatusPlaybackStarted, 0);
    }
    if (code == kStatusLost) ended_.store(true);
    if (code == kStatusPlaybackEnd) {
        // The end mark lets the player give out what its decoder still holds.
        OrvStreamInfo end{};
        end.kind = ORV_KIND_VIDEO;
        while (running_.load() && player_.InputData(nullptr, 0, &end) == ORV_ERR_BUFFER_FULL)
            platform::SleepMs(kSinkRetryMs);
        WaitForDrain();
        if (!running_.load()) return;
    }
    // Controls fail from the end message on (from inside it too).
    if (code == kStatusPlaybackEnd || code == kStatusDownloadDone) ended_.store(true);
    if (code == kStatusDownloadDone) {
        if (!FinishRecordFile()) {
            Send(kStatusLost, kLostParameter);
            return;
        }
        percent_ = 100;
        SendValue(code, &percent_);
        return;
    }
    Send(code, parameter);
}

void PlaybackAccessImp::OnRecordLost(int32_t reason) {
    int32_t none = NET_ERR_NONE;
    lastFailure_.compare_exchange_strong(none, reason);  // the first reason found is kept
}

int32_t PlaybackAccessImp::RecordFileFailed(const char* what) {
    TRELVIK_LOG_ERROR("Download file %s %s: download ended", downloadPath_.c_str(), what);
    OnRecordLost(NET_ERR_FILE);
    return kSinkFailed;
}

bool PlaybackAccessImp::FinishRecordFile() {
    std::lock_guard<std::mutex> lock(recordMutex_);
    if (recordStream_ == 0) return true;  // nothing was recorded in the range: no file
    const int32_t closed = Orv_CloseStreamRecord(recordStream_);
    recordStream_ = 0;
    if (closed == 0) return true;
    TRELVIK_LOG_ERROR("Download file %s cannot be finished: download ended", downloadPath_.c_str());
    OnRecordLost(NET_ERR_FILE);
    return false;
}

void PlaybackAccessImp::WaitForDrain() {
    while (running_.load()) {
        int32_t frames = 0;
        int32_t bytes = 0;
        const int32_t r = player_.With(
            [&](int32_t port) { return Orv_GetVideoBufferInfo(port, &frames, &bytes); });
        if (r != 0 || frames <= 0) return;
        platform::SleepMs(kDrainPollMs);
    }
}

}  // namespace rtsp_access
