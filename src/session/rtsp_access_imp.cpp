#include "session/rtsp_access_imp.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/directories.h"
#include "platform/settings.h"
#include "session/callback_scope.h"

namespace rtsp_access {
namespace {

using platform::GlobalSettings;

std::string FieldText(const char* field, size_t width) {
    return std::string(field, strnlen(field, width));
}

// Whether a file can be made at `path`: its folder exists and may be written.
bool FolderWritable(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

RtspAccessImp::RtspAccessImp(const DeviceLoginInfo& login, LiveClientFactory factory,
                             tessel::TaskPool& pool, tessel::TaskPool& queries)
    : HostHandle(login),
      factory_(std::move(factory)),
      pool_(pool),
      assembly_(queue_),
      control_(login_),
      reconnectBudget_(GlobalSettings().reconnectBudget.load()),
      talk_(FieldText(login_.host, sizeof login_.host), login_.port),
      alarms_({[this] { return connected_.load(); }, [this] { return control_.QueryAlarmStatus(); },
               [this] { Send(MSG_ALARM, 0); }},
              queries),
      lastAttempt_(platform::TickCount()),
      strand_(pool) {
    if (!factory_) factory_ = [](const std::string& url) { return CreateOrvRtspClient(url); };
    user_ = FieldText(login_.user, sizeof login_.user);
    password_ = FieldText(login_.password, sizeof login_.password);
}

RtspAccessImp::~RtspAccessImp() { Stop(); }

int32_t RtspAccessImp::Start() {
    if (login_.port == 0) {
        lastFailure_.store(NET_ERR_BAD_ARGUMENT);
        return -1;
    }
    return StartAt("rtsp://" + FieldText(login_.host, sizeof login_.host) + ":" +
                       std::to_string(login_.port) + "/" + std::to_string(login_.stream),
                   true);
}

int32_t RtspAccessImp::StartUrl(const std::string& url, const std::string& user,
                                const std::string& password) {
    user_ = user;
    password_ = password;
    return StartAt(url, login_.httpPort != 0);
}

int32_t RtspAccessImp::StartAt(const std::string& url, bool queryEncoding) {
    if (queryEncoding) {
        int32_t stream = login_.stream;
        control_.QueryEncoding(stream / 10, stream % 10);
        frameRate_.store(control_.frameRate());
        width_.store(control_.width());
        height_.store(control_.height());
    }
    {
        std::lock_guard<std::mutex> guard(urlMutex_);
        url_ = url;
    }
    linkLost_.store(false);
    linkState_.store(LINK_STATE_CONNECTING);
    lastAttempt_ = platform::TickCount();
    strand_.Open();  // before the client: its report may come at once
    started_ = true;
    if (!StartClient()) {
        TearDownClient();
        // The request could not be sent: the host gives no address to connect to.
        lastFailure_.store(NET_ERR_BAD_ADDRESS);
        return -1;
    }
    alarms_.Start();
    return 0;
}

bool RtspAccessImp::StartClient() {
    // Under the client lock: a start on the host's thread and a later reconnection or stop on
    // the strand are ordered (the strand's first step may come from the client's own report,
    // before this returns).
    std::lock_guard<std::mutex> guard(clientMutex_);
    TearDownClientLocked();  // its event loop joined: nothing feeds the assembly meanwhile
    assembly_.DropPicture();
    generation_.fetch_add(1);  // reports of earlier clients are dropped from now on
    client_ = factory_(Url());
    if (!client_) return false;
    LiveClientConfig config;
    config.user = user_;
    config.password = password_;
    config.transport = login_.transport;
    config.tlsFingerprint = tlsFingerprint_;
    config.frameCallback = OnFrame;
    config.frameWriter = &assembly_;  // the bytes go straight into the queue's frames
    config.statusCallback = OnStatus;
    config.failureCallback = OnFailure;
    config.owner = this;
    client_->Configure(config);
    return client_->Start() == 0;
}

void RtspAccessImp::TearDownClient() {
    std::lock_guard<std::mutex> guard(clientMutex_);
    TearDownClientLocked();
}

void RtspAccessImp::TearDownClientLocked() {
    if (!client_) return;
    client_->Stop();
    client_.reset();
}

void RtspAccessImp::Stop() {
    control_.Abort();  // a running alarm query ends at once
    if (started_) {
        // No step runs once this returns (a running one has finished: its client start, its
        // display stop), and none is posted after: reports of the client are dropped.
        strand_.Close();
        alarms_.Stop();
        started_ = false;
    }
    TearDownClient();
    StopDisplay();
    talk_.Stop();
    // A message being delivered on another thread (a host thread's export) has returned.
    WaitForHostCallbacks();
}

std::string RtspAccessImp::Url() const {
    std::lock_guard<std::mutex> guard(urlMutex_);
    return url_;
}

void RtspAccessImp::OnStatus(int /*zero*/, int* result, void* owner) {
    if (owner == nullptr || result == nullptr) return;
    static_cast<RtspAccessImp*>(owner)->HandleStatus(*result);
}

void RtspAccessImp::OnFrame(int kind, int payloadType, const uint8_t* data, int length,
                            const FrameTiming* timing, void* owner) {
    if (owner == nullptr || length <= 0) return;
    FrameAssembly::TimedFrameCallback(kind, payloadType, data, length, timing,
                                      &static_cast<RtspAccessImp*>(owner)->assembly_);
}

void RtspAccessImp::OnFailure(int32_t reason, void* owner) {
    if (owner != nullptr) static_cast<RtspAccessImp*>(owner)->lastFailure_.store(reason);
}

void RtspAccessImp::HandleStatus(int result) {
    const uint64_t generation = generation_.load();
    if (result == 0) {
        lastFailure_.store(NET_ERR_NONE);
        // What the display needs of the client is taken here, on the client's thread; the
        // display starts on the strand (it opens the player), the frames wait in the queue.
        LiveMediaInfo info;
        if (client_) info = client_->GetMediaInfo();
        const int32_t describedRate = TakeMediaInfo(client_ ? &info : nullptr);
        strand_.Post([this, generation, describedRate] { Connected(generation, describedRate); });
    } else {
        // The host reads the reason at once (NET_GetClientLastError); the link state stays
        // "connecting" until the strand retries or gives up.
        if (lastFailure_.load() == NET_ERR_NONE) lastFailure_.store(NET_ERR_PROTOCOL);
        strand_.Post([this, generation] { Lost(generation); });
    }
}

void RtspAccessImp::Connected(uint64_t generation, int32_t describedRate) {
    if (generation != generation_.load()) return;  // a client torn down since
    connected_.store(true);
    linkLost_.store(false);
    if (reconnectBudget_.load() != -1)
        reconnectBudget_.store(GlobalSettings().reconnectBudget.load());
    const std::string nextFile = StartDisplay(describedRate);
    linkState_.store(LINK_STATE_CONNECTED);
    if (HasMessageCallback()) {
        Send(MSG_LINK_OK, 0);
        platform::DebugOutput(platform::LogLevel::kInfo,
                              "---------------MSG_LINK_OK-----------------\n");
    }
    if (!nextFile.empty()) SendText(MSG_RECORD_NEXT_FILE, nextFile.c_str());
    alarms_.Wake();
}

void RtspAccessImp::Lost(uint64_t generation) {
    if (generation != generation_.load()) return;
    connected_.store(false);
    linkLost_.store(true);
    // A spent budget stays 0: counting down past it would make it -1, unlimited.
    int32_t budget = reconnectBudget_.load();
    if (budget > 0) reconnectBudget_.store(budget - 1);
    Step();
}

int32_t RtspAccessImp::TakeMediaInfo(const LiveMediaInfo* client) {
    int32_t describedRate = 0;  // the frame rate of the stream description
    if (client != nullptr) {
        const LiveMediaInfo& info = *client;
        videoCodec_.store(info.videoCodec);
        audioCodec_.store(info.audioCodec);
        value4_.store(info.value4);
        if (info.value3 > 0) {
            frameRate_.store(info.value3);
            describedRate = info.value3;
        }
        // Without an HTTP answer the stream's own video information line gives the size.
        if ((width_.load() <= 0 || height_.load() <= 0) && info.value1 > 0 && info.value2 > 0) {
            width_.store(info.value1);
            height_.store(info.value2);
        }
        // Else the parameter set in the description; else the display reads the first frame's.
        if ((width_.load() <= 0 || height_.load() <= 0) && info.spsWidth > 0 &&
            info.spsHeight > 0) {
            width_.store(info.spsWidth);
            height_.store(info.spsHeight);
        }
    }
    queue_.SetVideoCodec(videoCodec_.load());
    assembly_.SetVideoCodec(videoCodec_.load());
    assembly_.SetFrameRate(frameRate_.load());
    return describedRate;
}

std::string RtspAccessImp::StartDisplay(int32_t describedRate) {
    // A new display is published (display_) only once its stream is open, so that a slot call
    // never meets a display that cannot take it yet.
    std::shared_ptr<CDisplay> display = CurrentDisplay();
    if (!display) display = std::make_shared<CDisplay>(*this, pool_);
    display->SetStreamCallback(HostStreamCallback(), login_.userValue);
    StreamHeader& header = display->Header();
    std::memset(&header, 0, sizeof header);
    header.videoCodec = static_cast<uint16_t>(videoCodec_.load());
    header.audioCodec = static_cast<uint16_t>(audioCodec_.load());
    int32_t rate = frameRate_.load();
    header.frameRate = static_cast<uint16_t>(rate > 0 ? rate : 25);
    header.width = static_cast<uint16_t>(width_.load());
    header.height = static_cast<uint16_t>(height_.load());
    header.kind = 2;
    header.mode = 4;
    display->SetHiCodec(GlobalSettings().hiCodec.load());
    // The muxer's hint for a recording: the described frame rate, else the one an earlier
    // display of this stream measured. Recordings never wait for a measurement.
    display->SetKnownFrameRate(describedRate > 0 ? describedRate : measuredRate_.load());
    display->OpenStream();

    // Recordings are started before the display hands over the first frame, so that they begin
    // at the stream's first key frame.
    std::string recordPath;
    int32_t recordType = 0;
    std::string nextFile;
    bool pending = false;
    bool continued = false;
    int32_t result = 0;
    {
        // Taken and started under the record lock: a record stop in between would miss it.
        std::lock_guard<std::mutex> record(recordMutex_);
        {
            // StartRecord checks for a display and keeps its recording under this lock: either
            // it saw none and left the recording here, or it sees this display, opened.
            std::lock_guard<std::mutex> guard(displayMutex_);
            display_ = display;
            pending = pendingRecord_.Take(&recordPath, &recordType);
        }
        if (pending) {
            result = display->StartRecord(recordPath, recordType);
        } else if (recording_.NextFile(&recordPath, &recordType)) {
            continued = true;
            result = display->StartRecord(recordPath, recordType);
        }
    }
    // Started: the host is told after MSG_LINK_OK.
    if ((pending || continued) && result != 0)
        RecordResult(recordPath, continued, result);
    else if (continued)
        nextFile = recordPath;
    display->Start();
    return nextFile;
}

void RtspAccessImp::RecordResult(const std::string& path, bool continued, int32_t result) {
    if (result != 0) {
        // The recording the host was promised did not start: the player's record-error message.
        recording_.End();
        Send(ORV_MSG_RECORD_ERROR, 0);
    } else if (continued) {
        SendText(MSG_RECORD_NEXT_FILE, path.c_str());
    }
}

std::shared_ptr<CDisplay> RtspAccessImp::CurrentDisplay() const {
    std::lock_guard<std::mutex> guard(displayMutex_);
    return display_;
}

void RtspAccessImp::StopDisplay() {
    std::shared_ptr<CDisplay> display;
    {
        std::lock_guard<std::mutex> guard(displayMutex_);
        display.swap(display_);
    }
    if (!display) return;
    display->Stop();
    if (display->FrameRate() > 0) measuredRate_.store(display->FrameRate());
}

void RtspAccessImp::ReportStall() {
    connected_.store(false);
    linkLost_.store(true);
    linkState_.store(LINK_STATE_RECONNECTING);
    lastFailure_.store(NET_ERR_TIMEOUT);  // no data within the stall time
    WakeWorker();
}

void RtspAccessImp::WakeWorker() {
    strand_.Post([this] { Step(); });
}

// A reconnection when one is due; else a look again when it is, at most one step later
// (kReconnectStepMs, so that a changed pause, a shorter one too, takes effect within a step). A
// connected or given-up link waits for the next report. Each step cancels the look pending, so
// one at most waits.
void RtspAccessImp::Step() {
    strand_.Cancel(stepTimer_);
    stepTimer_ = 0;
    if (connected_.load() || !linkLost_.load()) return;
    const int64_t waitMs =
        (static_cast<int64_t>(GlobalSettings().reconnectPause.load()) + kReconnectExtraSeconds) *
        1000;
    const int64_t since = platform::TicksSince(lastAttempt_);
    if (since >= waitMs) {
        Reconnect();  // a failure report during it posts the next step
        return;
    }
    stepTimer_ = strand_.PostAfter(
        std::chrono::milliseconds(std::min<int64_t>(waitMs - since, kReconnectStepMs)),
        [this] { Step(); });
}

void RtspAccessImp::Reconnect() {
    linkLost_.store(false);
    if (reconnectBudget_.load() == 0) {
        // Given up: nothing of the lost link runs on (its client and display go as for a
        // reconnection), and no further attempt is made.
        TearDownClient();
        StopDisplay();
        linkState_.store(LINK_STATE_FAILED);
        if (HasMessageCallback()) {
            Send(MSG_LINK_FAILED, 0);
            platform::DebugOutput(platform::LogLevel::kInfo, "MSG_LINK_FAILED\n");
        }
        return;
    }
    linkState_.store(LINK_STATE_RECONNECTING);
    if (HasMessageCallback()) {
        Send(MSG_LINK_RECONNECT, 0);
        platform::DebugOutput(platform::LogLevel::kInfo, "MSG_LINK_RECONNECT\n");
    }
    // The old client's event loop is joined before the display goes, so a late success report
    // of the old client can never make a display while it is being destroyed.
    TearDownClient();
    StopDisplay();
    // "Connecting" is stored and told before the client starts: its success report may come
    // at once (on its own thread) and must not be followed by an older state.
    linkState_.store(LINK_STATE_CONNECTING);
    if (HasMessageCallback()) {
        Send(MSG_LINK_CONNECTING, 0);
        platform::DebugOutput(platform::LogLevel::kInfo, "MSG_LINK_CONNECTING\n");
    }
    lastAttempt_ = platform::TickCount();
    // A failed attempt shows as a failure report or as no report; a client that could not even
    // be made or started counts as a failure report of its own.
    const bool started = StartClient();
    if (!started) {
        TearDownClient();
        if (lastFailure_.load() == NET_ERR_NONE) lastFailure_.store(NET_ERR_PROTOCOL);
        Lost(generation_.load());
    }
}

// ---- AccessImp ----

int32_t RtspAccessImp::StartRecord(const char* path, int32_t type) {
    if (path == nullptr) return -1;
    platform::EnsureDirectories(path);
    std::lock_guard<std::mutex> record(recordMutex_);
    recording_.Begin(path, type);
    std::shared_ptr<CDisplay> display;
    {
        // Checked and kept under the display lock: a display published meanwhile takes the kept
        // recording (StartDisplay publishes it and takes the recording under this lock).
        std::lock_guard<std::mutex> guard(displayMutex_);
        if (!display_) {
            pendingRecord_.Set(path, type);
            return 0;
        }
        display = display_;
    }
    int32_t result = display->StartRecord(path, type);
    if (result != 0) recording_.End();
    return result;
}

int32_t RtspAccessImp::StopRecord() {
    int32_t result = 0;
    bool failed = false;
    {
        // A kept recording being started now is started before this goes on, and then stopped.
        std::lock_guard<std::mutex> record(recordMutex_);
        const bool running = recording_.End();
        pendingRecord_.Clear();
        bool started = false;
        result = player_.StopRecord(&started);
        // The file of a recording that ran on this stream could not be finished (its last
        // writes failed). Without a recording, or one not started on this stream, the player's
        // failure only says that none runs there.
        failed = running && started && result != ORV_OK;
    }
    // As the player reports a failed write: the host learns of it like any record failure.
    if (failed) Send(ORV_MSG_RECORD_ERROR, 0);
    return result;
}

int32_t RtspAccessImp::CapturePicture(const char* path, int32_t /*unused*/) {
    std::shared_ptr<CDisplay> display = CurrentDisplay();
    if (!display || path == nullptr) return -1;
    platform::EnsureDirectories(path);
    if (!display->Decoding()) {
        // Nothing makes pictures now: a picture the player still holds would be stale. The
        // display writes the first one decoded after this request.
        // A file that cannot be made fails now, not a picture later.
        if (FolderWritable(path) && display->RequestSnapshot(path) == 0) return 0;
        Send(MSG_SNAPSHOT_FAILED, 0);
        return -1;
    }
    int32_t r = player_.Snapshot(path);
    SnapshotDone(path, r);
    return r;
}

void RtspAccessImp::SnapshotDone(const std::string& path, int32_t result) {
    if (result != 0) {
        Send(MSG_SNAPSHOT_FAILED, 0);
        return;
    }
    // The path the host is given, valid during its callback. A copy of this call's own, so that
    // no lock is held while the callback runs (it may ask for another snapshot).
    char written[kSnapshotPathBytes];
    size_t n = std::min(path.size(), static_cast<size_t>(kSnapshotPathBytes - 1));
    std::memcpy(written, path.data(), n);
    written[n] = '\0';
    SendText(MSG_SNAPSHOT_OK, written);
}

uint64_t RtspAccessImp::FedFrames() const {
    std::shared_ptr<CDisplay> display = CurrentDisplay();
    return display ? display->FedFrames() : 0;
}

int32_t RtspAccessImp::GetBitStreamInfo(int32_t* kbitPerSecond, int32_t* framesPerSecond) {
    std::shared_ptr<CDisplay> display = CurrentDisplay();
    if (!display) return 0;
    if (kbitPerSecond != nullptr) *kbitPerSecond = display->BitRate();
    if (framesPerSecond != nullptr) *framesPerSecond = display->FrameRate();
    return 1;
}

void RtspAccessImp::GetClientParam(ClientParam* param) {
    if (param == nullptr) return;
    param->width = static_cast<uint16_t>(width_.load());
    param->height = static_cast<uint16_t>(height_.load());
    param->frameRate = static_cast<uint16_t>(frameRate_.load());
    param->videoCodec = static_cast<uint8_t>(videoCodec_.load());
    param->audioCodec = static_cast<uint8_t>(audioCodec_.load());
    param->videoInfo4 = value4_.load();
    int32_t w = 0, h = 0;
    if (CurrentDisplay() && GetPictureSize(&w, &h) == 0) {
        param->width = static_cast<uint16_t>(w);
        param->height = static_cast<uint16_t>(h);
    }
}

}  // namespace rtsp_access
