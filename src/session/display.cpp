#include "session/display.h"

#include <cstring>

#include "live/codec_codes.h"
#include "live/sps_size.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "session/stream_info.h"

namespace rtsp_access {
namespace {

constexpr char kTurnName[] = "rtsp_access::CDisplay::Drain";

// A code missing here, such as 258 or 262, reaches neither RecordStopped nor the host, as
// MessageHook asks this first.
bool ForwardedPlayerMessage(int32_t code) {
    switch (code) {
        case 256:
        case 257:
        case 259:
        case 260:
        case 261:
        case 263:
            return true;
        default:
            return false;
    }
}

}  // namespace

CDisplay::CDisplay(DisplayOwner& owner, tessel::TaskPool& pool)
    : owner_(owner),
      lastData_(platform::TickCount()),
      windowStart_(lastData_),
      writer_(pool),
      strand_(pool) {
    // A turn posted by the event loop that read the frames runs on that loop's thread after its
    // round: no thread switch between the socket and the StreamCallback.
    strand_.AllowInline(true);
}

CDisplay::~CDisplay() { Stop(); }

void CDisplay::SetStreamCallback(StreamCallback callback, uint32_t user) {
    streamCallback_ = callback;
    streamUser_ = user;
}

int32_t CDisplay::OpenStream() {
    OrvStreamInfo info = PlayerInfoOf(header_);
    PlayerPort& player = owner_.Player();
    if (player.Open(info, hiCodec_, MessageHook, this, &opened_) != 0) {
        platform::DebugOutput(platform::LogLevel::kError, "初始化解码库失败\n");
        return -1;
    }
    player.With([](int32_t port) { return Orv_SetVertBlank(port, -1); });
    if (player.Play() != 0) {
        platform::DebugOutput(platform::LogLevel::kError, "打开播放失败\n");
        return -1;
    }
    return 0;
}

void CDisplay::Start() {
    {
        std::lock_guard<std::mutex> guard(snapshotMutex_);
        snapshotsClosed_ = false;
    }
    feeding_.store(false);
    headerPending_.store(true);
    lastData_ = platform::TickCount();
    windowStart_ = lastData_;
    stopping_.store(false);
    writer_.Open();
    strand_.Open();
    running_ = true;
    strand_.PostAfter(std::chrono::milliseconds(kStallMs), [this] { CheckStall(); });
    // From here each frame appended while no turn is pending posts one (and frames that wait
    // already post one now).
    owner_.Queue().SetFrameListener([this] { strand_.Post([this] { Drain(); }); });
}

int32_t CDisplay::StartRecord(const std::string& path, int32_t type) {
    // Never waits for a measurement: frames carry their own times, and the rate (measured, else
    // known, else 0 for the stream's) is only the muxer's hint.
    int32_t rate = frameRate_.load();
    if (rate <= 0) rate = knownRate_.load();
    return owner_.Player().StartRecord(path.c_str(), type, rate > 0 ? rate : 0);
}

void CDisplay::Stop() {
    if (running_) {
        owner_.Queue().SetFrameListener(nullptr);  // no turn is posted from now on
        stopping_.store(true);
        strand_.Close();  // drops the posted turns and timers, waits for a running one
        running_ = false;
    }
    // A snapshot being written finishes first; those the writer has not taken are failed below.
    writer_.Close();
    {
        std::lock_guard<std::mutex> guard(snapshotMutex_);
        snapshotsClosed_ = true;
    }
    FailSnapshots();
    feeding_.store(false);
    // Only the stream this display opened: a display let go late (an export held it across a
    // reconnection) leaves the next connection's stream open.
    owner_.Player().Close(opened_);
    opened_ = 0;
    headerPending_.store(false);
}

FrameInfo CDisplay::FrameInfoFor(const MediaFrame& frame) const {
    FrameInfo info;
    std::memset(&info, 0, sizeof info);
    if (frame.kind == kFrameKindVideo) {
        info.videoCodec = header_.videoCodec;
        info.frameRate = frame.frameRate;
        info.kind = kFrameKindVideo;
    } else {
        if (frame.audioCode == 8)
            info.audioCodec = 1;
        else if (frame.audioCode == 0)
            info.audioCodec = 2;
        else
            info.audioCodec = header_.audioCodec;
        info.kind = kFrameKindAudio;
    }
    SetPresentationTime(info,
                        frame.presentationUs > 0 ? static_cast<uint64_t>(frame.presentationUs) : 0);
    return info;
}

void CDisplay::Measure(uint32_t bytes) {
    frameCount_ += 1;
    bytes_ += bytes;  // divided once per window: a picture of under 128 bytes still counts
    uint32_t elapsed = platform::TicksSince(windowStart_);
    if (elapsed < kMeasureWindowMs) return;
    if (windowValid_) {
        uint32_t seconds = elapsed / 1000;
        int32_t rate = static_cast<int32_t>(static_cast<double>(frameCount_) / seconds);
        int32_t bits = static_cast<int32_t>(static_cast<double>(bytes_) / 128 / seconds);
        frameRate_.store(rate);
        bitRate_.store(bits);
        if (platform::LogEnabled(platform::LogLevel::kInfo)) {
            char line[128];
            std::snprintf(line, sizeof line, "帧率: %d 码率:%d Kibps\n", rate, bits);
            platform::DebugOutput(platform::LogLevel::kInfo, line);
        }
    }
    frameCount_ = 0;
    bytes_ = 0;
    windowStart_ = platform::TickCount();
    windowValid_ = true;
}

int32_t CDisplay::RequestSnapshot(const std::string& path) {
    {
        std::lock_guard<std::mutex> guard(snapshotMutex_);
        if (snapshotsClosed_) return -1;
        if (snapshotPaths_.empty()) {
            snapshotPictures_ = owner_.Player().Pictures();
            snapshotAsked_ = platform::TickCount();
            // Fails it in time even when no frame comes to look at it.
            strand_.PostAfter(std::chrono::milliseconds(kSnapshotWaitMs),
                              [this] { ServeSnapshots(); });
        }
        snapshotPaths_.push_back(path);
        snapshotPending_.store(true);
    }
    // The player decodes from the next key frame it is fed (the display feeds from one on).
    owner_.Player().WatchPictures(true);
    return 0;
}

void CDisplay::ServeSnapshots() {
    if (!snapshotPending_.load()) return;
    std::vector<std::string> paths;
    bool timedOut = false;
    {
        std::lock_guard<std::mutex> guard(snapshotMutex_);
        timedOut = platform::TicksSince(snapshotAsked_) >= kSnapshotWaitMs;
        if (!timedOut && owner_.Player().Pictures() <= snapshotPictures_) return;
        paths.swap(snapshotPaths_);
        snapshotPending_.store(false);
    }
    owner_.Player().WatchPictures(false);
    // Encoding and writing a picture takes milliseconds: never on the turn, which may run on an
    // event loop's thread; the writer, a shared worker, also sends the results. What it has not
    // taken when the display stops is failed then.
    {
        std::lock_guard<std::mutex> guard(snapshotMutex_);
        std::vector<std::string>& to = timedOut ? toFail_ : toWrite_;
        to.insert(to.end(), paths.begin(), paths.end());
    }
    writer_.Post([this] { WriteSnapshots(); });
}

void CDisplay::WriteSnapshots() {
    std::vector<std::string> write, fail;
    {
        std::lock_guard<std::mutex> guard(snapshotMutex_);
        write.swap(toWrite_);
        fail.swap(toFail_);
    }
    for (const std::string& path : fail) owner_.SnapshotDone(path, -1);
    for (const std::string& path : write)
        owner_.SnapshotDone(path, owner_.Player().Snapshot(path.c_str()));
}

void CDisplay::FailSnapshots() {
    std::vector<std::string> paths, unwritten, failed;
    {
        std::lock_guard<std::mutex> guard(snapshotMutex_);
        paths.swap(snapshotPaths_);
        unwritten.swap(toWrite_);
        failed.swap(toFail_);
        snapshotPending_.store(false);
    }
    if (!paths.empty()) owner_.Player().WatchPictures(false);
    for (const std::string& path : failed) owner_.SnapshotDone(path, -1);
    for (const std::string& path : unwritten) owner_.SnapshotDone(path, -1);
    for (const std::string& path : paths) owner_.SnapshotDone(path, -1);
}

bool CDisplay::Feed(bool key, bool* starts) {
    *starts = false;
    PlayerPort& player = owner_.Player();
    const bool used = player.InUse() || owner_.Recording() || snapshotPending_.load();
    if (!used) {
        if (feeding_.exchange(false)) {
            // Nothing uses the frames any more: what the player still holds of them goes, so
            // that no later picture comes from them.
            player.With([](int32_t port) { return Orv_ResetVideoBuffer(port); });
        }
        return false;
    }
    if (!feeding_.load() && key) {
        feeding_.store(true);
        *starts = true;
    }
    return feeding_.load();
}

void CDisplay::HandOver(const FrameInfo& info, const uint8_t* bytes, uint32_t count, bool key,
                        bool withSets) {
    PlayerPort& player = owner_.Player();
    bool starts = false;
    if (Feed(key, &starts) && player.IsOpen()) {
        fed_.fetch_add(1);
        // The host's callback below gets the frame as it came; only the player gets the sets.
        const uint8_t* fed = bytes;
        uint32_t fedCount = count;
        std::vector<uint8_t> joined;  // seldom: once each time feeding starts
        if (starts && !withSets && !parameterSets_.Prefix().empty()) {
            joined = parameterSets_.Prefix();
            joined.insert(joined.end(), bytes, bytes + count);
            fed = joined.data();
            fedCount = static_cast<uint32_t>(joined.size());
        }
        OrvStreamInfo playerInfo = PlayerInfoOf(info);
        while (player.InputData(fed, static_cast<int32_t>(fedCount), &playerInfo) ==
               ORV_ERR_BUFFER_FULL) {
            PILVO_LOG(platform::LogLevel::kError, kTurnName,
                      "*********Orv_InputData error: -8************\n");
            if (stopping_.load()) break;
            platform::SleepMs(kPlayerBusyRetryMs);
        }
    }
    if (streamCallback_ == nullptr) return;
    HostCall call(owner_);
    if (call) {
        StreamInfoBlock block = HostBlockOf(info);
        streamCallback_(owner_.OwnerHandle(), bytes, static_cast<int32_t>(count), &block,
                        streamUser_);
    }
}

void CDisplay::CheckStall() {
    if (owner_.LinkLost()) {
        // The owner reconnects: the stall clock is held meanwhile.
        lastData_ = platform::TickCount();
        strand_.PostAfter(std::chrono::milliseconds(kLinkLostPollMs), [this] { CheckStall(); });
        return;
    }
    const uint32_t idle = platform::TicksSince(lastData_);
    if (idle < kStallMs) {
        strand_.PostAfter(std::chrono::milliseconds(kStallMs - idle), [this] { CheckStall(); });
        return;
    }
    PILVO_LOG(platform::LogLevel::kError, kTurnName,
              "[%s]Don't have data more than 10s, reconnecting ...\n", owner_.Url().c_str());
    owner_.ReportStall();
    // This display takes no more frames; the owner's reconnection stops it.
    strand_.Close();
}

void CDisplay::Drain() {
    ServeSnapshots();
    CDataQueue& queue = owner_.Queue();
    for (int i = 0; i < kFramesPerTurn; ++i) {
        std::unique_ptr<MediaFrame> frame = queue.TakeOldest();
        if (!frame) return;  // the queue posts the next turn with its next frame
        HandleFrame(std::move(frame));
        if (strand_.Closed()) return;
    }
    // More may wait: another turn, behind the strands that waited meanwhile.
    strand_.Post([this] { Drain(); });
}

void CDisplay::SendHeader(const MediaFrame& first) {
    HostCall call(owner_);
    if (!call) return;
    StreamHeader header = header_;
    header.kind = 2;
    // Neither the device nor the stream's description gave the size: the first frame's
    // parameter set does, when it carries one.
    int width = 0, height = 0;
    if ((header.width == 0 || header.height == 0) && first.kind == kFrameKindVideo &&
        first.length > 0 &&
        PictureSizeFromSps(first.data, static_cast<size_t>(first.length),
                           header.videoCodec == kVideoCodeH265, &width, &height)) {
        header.width = static_cast<uint16_t>(width);
        header.height = static_cast<uint16_t>(height);
    }
    StreamInfoBlock block = HostBlockOf(header);
    streamCallback_(owner_.OwnerHandle(), reinterpret_cast<const uint8_t*>(&block),
                    static_cast<int32_t>(sizeof block), &block, streamUser_);
}

void CDisplay::HandleFrame(std::unique_ptr<MediaFrame> frame) {
    CDataQueue& queue = owner_.Queue();
    if (streamCallback_ != nullptr && headerPending_.exchange(false)) SendHeader(*frame);

    const uint8_t* bytes = nullptr;
    uint32_t count = 0;
    bool key = false;
    bool withSets = true;
    const size_t length = frame->length > 0 ? static_cast<size_t>(frame->length) : 0;
    if (frame->kind == kFrameKindVideo) {
        // 00 00 00 01 and the frame, in place: the frame keeps room for the start code.
        bytes = frame->WithStartCode();
        count = static_cast<uint32_t>(length + kFrameHeadroom);
        key = frame->key || (length > 0 && OpensKeyFrameGate(header_.videoCodec, frame->data[0]));
        if (header_.videoCodec == kVideoCodeH264 || header_.videoCodec == kVideoCodeH265)
            withSets =
                parameterSets_.Note(frame->data, length, header_.videoCodec == kVideoCodeH265);
        Measure(count);
    } else if (frame->kind == kFrameKindAudio) {
        bytes = frame->data;
        count = static_cast<uint32_t>(length);
        key = header_.videoCodec == 0;  // a stream of sound alone is fed at once
    } else {
        queue.Recycle(std::move(frame));
        lastData_ = platform::TickCount();
        return;
    }
    HandOver(FrameInfoFor(*frame), bytes, count, key, withSets);
    queue.Recycle(std::move(frame));
    lastData_ = platform::TickCount();
}

int32_t ORV_CALL CDisplay::MessageHook(int32_t /*port*/, int32_t code, intptr_t parameter,
                                       void* user) {
    auto* self = static_cast<CDisplay*>(user);
    if (self == nullptr || !ForwardedPlayerMessage(code)) return 0;
    // One record error per failed recording: a record stop that met the same failure first
    // has sent it.
    if (code == ORV_MSG_RECORD_ERROR && !self->owner_.RecordStopped()) return 0;
    self->owner_.SendPlayerMessage(code, parameter);
    return 0;
}

}  // namespace rtsp_access
