#include "playback/record_stream.h"

#include <utility>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "trelvik/netsdk.h"

namespace rtsp_access {
namespace {

constexpr uint16_t kPlayerAudioAac = 32;  // AAC in ADTS frames, rate from each header
constexpr uint16_t kPlayerAudioOther = 19;
constexpr size_t kAdtsHeaderSize = 7;

struct AudioCode {
    uint16_t device;
    uint16_t player;
};
// The AAC entry is only a first answer: OnFrame replaces it with a rate code when the frame's ADTS
// header gives one.
constexpr AudioCode kAudioCodes[] = {{kWireAudioAlaw, 1},
                                     {kWireAudioMulaw, 2},
                                     {kWireAudioAac, kPlayerAudioAac},
                                     {kWireAudioPcm, 20}};

// ADTS sampling-frequency index to the player's AAC rate code (0: no code).
uint16_t RateCodeOfIndex(unsigned index) {
    switch (index) {
        case 3:
            return 39;  // 48000 Hz
        case 4:
            return 38;  // 44100 Hz
        case 5:
            return 37;  // 32000 Hz
        case 6:
            return 36;  // 24000 Hz
        case 7:
            return 35;  // 22050 Hz
        case 8:
            return 34;  // 16000 Hz
        case 11:
            return 33;  // 8000 Hz
        // Rates such as 96000 Hz (index 0) or 12000 Hz (index 9) end here, and OnFrame then keeps
        // the general AAC code.
        default:
            return 0;
    }
}

// Acknowledgements need no action; telling them apart only keeps them out of the debug log.
bool IsAck(uint32_t code) {
    return code == cmd::kAckSeek || code == cmd::kAckResume || code == cmd::kAckSpeed ||
           code == cmd::kAckDownload || code == cmd::kAckRejected;
}

}  // namespace

uint16_t PlayerAudioCode(uint16_t deviceAudioType) {
    // Tested ahead of the table, which has no row for it; otherwise a stream without audio would
    // be given kPlayerAudioOther.
    if (deviceAudioType == kWireAudioNone) return 0;
    for (const AudioCode& a : kAudioCodes)
        if (a.device == deviceAudioType) return a.player;
    return kPlayerAudioOther;
}

uint16_t AdtsRateCode(const uint8_t* frame, size_t size) {
    if (frame == nullptr || size < kAdtsHeaderSize) return 0;
    if (frame[0] != 0xFF || (frame[1] & 0xF0) != 0xF0) return 0;  // syncword 0xFFF
    if ((frame[1] & 0x06) != 0) return 0;                         // layer is always 0
    // Bits 2 to 5 of the third byte hold the index: 0x50 gives 4, which is 44100 Hz and code 38.
    return RateCodeOfIndex((frame[2] >> 2) & 0x0F);
}

RecordMessageLoop::RecordMessageLoop(CommandChannel& channel, RecordStreamSink& sink,
                                     RecordMode mode, int32_t startPosition, std::string fileName,
                                     const std::atomic<bool>& running, uint32_t silenceLimitMs)
    : channel_(channel),
      sink_(sink),
      mode_(mode),
      startPosition_(startPosition),
      fileName_(std::move(fileName)),
      running_(running),
      silenceLimitMs_(silenceLimitMs),
      lastHeardMs_(platform::TickCount()) {}

RecordMessageLoop::Result RecordMessageLoop::Lost(int32_t reason) {
    if (running_.load()) {
        sink_.OnRecordLost(reason);
        sink_.OnRecordStatus(kStatusLost, kLostParameter);
    }
    return Result::kEnd;
}

RecordMessageLoop::Result RecordMessageLoop::Step(int32_t waitMs) {
    if (!running_.load()) return Result::kEnd;
    const int32_t ready = channel_.WaitReadable(waitMs);
    if (ready == 0) {
        if (paused_.load()) {
            lastHeardMs_ = platform::TickCount();
        } else if (platform::TicksSince(lastHeardMs_) >= silenceLimitMs_) {
            TRELVIK_LOG_ERROR("Record stream: nothing from the device for %u ms: connection lost",
                              silenceLimitMs_);
            return Lost(NET_ERR_TIMEOUT);
        }
        return Result::kIdle;
    }
    lastHeardMs_ = platform::TickCount();
    uint8_t raw[kCommandHeaderSize];
    CommandHeader header;
    // A header cut short leaves the stream out of step: it ends like a lost connection.
    if (ready < 0 || channel_.ReceiveExactly(raw, sizeof raw) != static_cast<int32_t>(sizeof raw) ||
        !decodeCommandHeader(raw, sizeof raw, header))
        return Lost(NET_ERR_CLOSED);
    switch (header.command) {
        case cmd::kMediaFrame:
            return OnFrame(header);
        case cmd::kFileHeader:
        case cmd::kFileHeaderTime:
            if (header.length == kRecordFileHeaderSize) return OnFileHeader(header);
            break;
        case cmd::kEndOfFile:
        case cmd::kEndOfRange:
            return OnEnd();
        default:
            if (!IsAck(header.command))
                TRELVIK_LOG_DEBUG("Record stream: message 0x%x of %u bytes dropped", header.command,
                                  header.length);
            break;
    }
    if (header.length > kMaxDevicePayload || !channel_.Skip(header.length))
        return Lost(NET_ERR_CLOSED);
    return Result::kContinue;
}

RecordMessageLoop::Result RecordMessageLoop::OnFrame(const CommandHeader& header) {
    uint8_t raw[kMediaFrameHeaderSize];
    MediaFrameHeader sub;
    if (header.length < kMediaFrameHeaderSize ||
        channel_.ReceiveExactly(raw, sizeof raw) != static_cast<int32_t>(sizeof raw) ||
        !decodeMediaFrameHeader(raw, sizeof raw, sub))
        return Lost(NET_ERR_CLOSED);
    if (sub.dataLength < 0 || static_cast<uint32_t>(sub.dataLength) > kMaxDevicePayload ||
        header.length - kMediaFrameHeaderSize != static_cast<uint32_t>(sub.dataLength)) {
        TRELVIK_LOG_ERROR("Record frame of %d bytes in a message of %u bytes: stream ended",
                          sub.dataLength, header.length);
        return Lost(NET_ERR_CLOSED);
    }
    const int32_t length = sub.dataLength;
    if (frame_.size() < static_cast<size_t>(length)) frame_.resize(static_cast<size_t>(length));
    if (length > 0 && channel_.ReceiveExactly(frame_.data(), length) != length)
        return Lost(NET_ERR_CLOSED);
    if (sub.kind != kFrameKindVideo && sub.kind != kFrameKindAudio) return Result::kContinue;

    StreamInfoRecord info;
    info.timeMs = sub.timeMs;
    if (sub.kind == kFrameKindVideo) {
        currentFrameTime_.store(sub.timeMs);
        info.kind = kInfoKindVideo;
        info.videoCodec = sub.codec;
        info.frameRate = sub.frameRate;
        info.width = sub.width;
        info.height = sub.height;
    } else {
        info.kind = kInfoKindAudio;
        info.audioCodec = PlayerAudioCode(sub.codec);
        if (info.audioCodec == kPlayerAudioAac) {
            const uint16_t rate = AdtsRateCode(frame_.data(), static_cast<size_t>(length));
            if (rate != 0)
                info.audioCodec = rate;
            else
                TRELVIK_LOG_INFO("failed to parse adts header");
        }
    }
    return Deliver(frame_.data(), length, info) ? Result::kContinue : Result::kEnd;
}

RecordMessageLoop::Result RecordMessageLoop::OnFileHeader(const CommandHeader& header) {
    uint8_t raw[kRecordFileHeaderSize];
    RecordFileHeader file;
    if (channel_.ReceiveExactly(raw, sizeof raw) != static_cast<int32_t>(sizeof raw) ||
        !decodeRecordFileHeader(raw, sizeof raw, file))
        return Lost(NET_ERR_CLOSED);
    (void)header;
    if (mode_ == RecordMode::kPlayback) {
        sink_.OnRecordStatus(kStatusPlaybackStarted, 0);
        uint8_t position[kStreamRequestSize];
        uint8_t resume[kStreamRequestSize];
        encodeStreamRequest(startPosition_, position);
        encodeStreamRequest(0, resume);
        if (channel_.SendMessage(cmd::kSeek, position, sizeof position) != 0 ||
            channel_.SendMessage(cmd::kResume, resume, sizeof resume) != 0)
            return Lost(NET_ERR_CLOSED);
    } else {
        sink_.OnRecordStatus(kStatusDownloadStarted, 0);
        if (mode_ == RecordMode::kDownloadByName) {
            uint8_t control[kStreamControlSize];
            encodeStreamControl(kStreamControlDownload, fileName_, control);
            if (channel_.SendMessage(cmd::kStreamControl, control, sizeof control) != 0)
                return Lost(NET_ERR_CLOSED);
        }
    }
    StreamInfoRecord info;
    info.kind = kInfoKindStreamStart;
    info.videoCodec = file.videoCodec;
    info.audioCodec = PlayerAudioCode(file.audioType);
    info.frameRate = file.frameRate > 0 ? file.frameRate : kDefaultRecordFrameRate;
    info.width = file.width;
    info.height = file.height;
    uint8_t record[kStreamInfoRecordSize];
    encodeStreamInfoRecord(info, record);
    return Deliver(record, sizeof record, info) ? Result::kContinue : Result::kEnd;
}

RecordMessageLoop::Result RecordMessageLoop::OnEnd() {
    if (mode_ == RecordMode::kPlayback) {
        sink_.OnRecordStatus(kStatusPlaybackEnd, 0);
        return Result::kEnd;
    }
    StreamInfoRecord empty;
    // An empty offer marks the end of the data. The done status follows only once the sink has
    // taken it, so a stop during the retries reports no completed download.
    if (Deliver(nullptr, 0, empty)) sink_.OnRecordStatus(kStatusDownloadDone, 0);
    return Result::kEnd;
}

bool RecordMessageLoop::Deliver(const uint8_t* data, int32_t length, const StreamInfoRecord& info) {
    for (;;) {
        const int32_t r = sink_.OnRecordData(data, length, info);
        if (r == kSinkFailed) {
            Lost(NET_ERR_FILE);
            return false;
        }
        if (r != kSinkFull) return true;
        if (!running_.load()) return false;
        platform::SleepMs(kSinkRetryMs);
        if (!running_.load()) return false;
    }
}

}  // namespace rtsp_access
