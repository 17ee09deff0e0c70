#include "session/display.h"

#include <cstring>

#include "live/codec_codes.h"
#include "live/sps_size.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "session/stream_info.h"

namespace rtsp_access {
namespace {

constexpr char kRepetitionName[] = "rtsp_access::CDisplay::Repetition";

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

CDisplay::CDisplay(DisplayOwner& owner)
    : owner_(owner), lastData_(platform::TickCount()), windowStart_(lastData_) {}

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
    headerPending_.store(true);
    lastData_ = platform::TickCount();
    windowStart_ = lastData_;
    SetExit(false);
    CreateThread(true, 0);
    running_ = true;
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
        DestroyThread();
        running_ = false;
    }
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

void CDisplay::HandOver(const FrameInfo& info, const uint8_t* bytes, uint32_t count) {
    PlayerPort& player = owner_.Player();
    if (player.IsOpen()) {
        OrvStreamInfo playerInfo = PlayerInfoOf(info);
        while (player.InputData(bytes, static_cast<int32_t>(count), &playerInfo) ==
               ORV_ERR_BUFFER_FULL) {
            PILVO_LOG(platform::LogLevel::kError, kRepetitionName,
                      "*********Orv_InputData error: -8************\n");
            if (ExitRequested()) break;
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

std::chrono::milliseconds CDisplay::IdleWait() const {
    if (owner_.LinkLost()) return std::chrono::milliseconds(kLinkLostPollMs);
    const uint32_t idle = platform::TicksSince(lastData_);
    return std::chrono::milliseconds(idle >= kStallMs ? 0 : kStallMs - idle);
}

void CDisplay::CheckStall() {
    if (platform::TicksSince(lastData_) >= kStallMs && !owner_.LinkLost()) {
        PILVO_LOG(platform::LogLevel::kError, kRepetitionName,
                  "[%s]Don't have data more than 10s, reconnecting ...\n", owner_.Url().c_str());
        owner_.ReportStall();
        SetExit(true);
    } else if (owner_.LinkLost()) {
        lastData_ = platform::TickCount();
    }
}

void CDisplay::Exit() {
    CRepetition::Exit();
    owner_.Queue().Wake();
}

int CDisplay::Repetition() {
    CDataQueue& queue = owner_.Queue();
    std::unique_ptr<MediaFrame> frame = queue.WaitOldest(IdleWait());
    if (!frame) {
        CheckStall();
        return 0;
    }

    if (streamCallback_ != nullptr && headerPending_.exchange(false)) {
        HostCall call(owner_);
        if (call) {
            StreamHeader header = header_;
            header.kind = 2;
            // Neither the device nor the stream's description gave the size: the first frame's
            // parameter set does, when it carries one.
            int width = 0, height = 0;
            if ((header.width == 0 || header.height == 0) && frame->kind == kFrameKindVideo &&
                frame->length > 0 &&
                PictureSizeFromSps(frame->data, static_cast<size_t>(frame->length),
                                   header.videoCodec == kVideoCodeH265, &width, &height)) {
                header.width = static_cast<uint16_t>(width);
                header.height = static_cast<uint16_t>(height);
            }
            StreamInfoBlock block = HostBlockOf(header);
            streamCallback_(owner_.OwnerHandle(), reinterpret_cast<const uint8_t*>(&block),
                            static_cast<int32_t>(sizeof block), &block, streamUser_);
        }
    }

    const uint8_t* bytes = nullptr;
    uint32_t count = 0;
    const size_t length = frame->length > 0 ? static_cast<size_t>(frame->length) : 0;
    if (frame->kind == kFrameKindVideo) {
        // 00 00 00 01 and the frame, in place: the frame keeps room for the start code.
        bytes = frame->WithStartCode();
        count = static_cast<uint32_t>(length + kFrameHeadroom);
        Measure(count);
    } else if (frame->kind == kFrameKindAudio) {
        bytes = frame->data;
        count = static_cast<uint32_t>(length);
    } else {
        queue.Recycle(std::move(frame));
        lastData_ = platform::TickCount();
        return 0;
    }
    HandOver(FrameInfoFor(*frame), bytes, count);
    queue.Recycle(std::move(frame));
    lastData_ = platform::TickCount();
    return 0;
}

int32_t ORV_CALL CDisplay::MessageHook(int32_t /*port*/, int32_t code, intptr_t parameter,
                                       void* user) {
    auto* self = static_cast<CDisplay*>(user);
    if (self == nullptr || !ForwardedPlayerMessage(code)) return 0;
    if (code == ORV_MSG_RECORD_ERROR) self->owner_.RecordStopped();
    self->owner_.SendPlayerMessage(code, parameter);
    return 0;
}

}  // namespace rtsp_access
