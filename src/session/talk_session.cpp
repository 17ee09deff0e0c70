#include "session/talk_session.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/settings.h"

namespace rtsp_access {
namespace {

// Microphone parameters handed to the player library: mono, 8 kHz, 16 bit, A-law frames.
constexpr int32_t kCaptureChannels = 1;
constexpr int32_t kCaptureRate = 8000;
constexpr int32_t kCaptureBits = 16;
constexpr int32_t kCaptureEncoding = 1;
// Stream description of the device's audio: H.264 video code, kind audio.
constexpr uint16_t kTalkStreamVideoCode = 96;
constexpr uint16_t kTalkStreamKindAudio = 1;

// Talk texts go to the debug output as they stand, without the log-line prefix.
void Say(platform::LogLevel level, const char* text) { platform::DebugOutput(level, text); }

}  // namespace

int32_t TalkSession::Start() {
    std::lock_guard<std::mutex> control(controlMutex_);
    return StartLocked();
}

void TalkSession::Stop() {
    std::lock_guard<std::mutex> control(controlMutex_);
    StopLocked();
}

int32_t TalkSession::StartLocked() {
    StopLocked();
    stop_ = false;
    lost_ = false;
    failure_ = NET_ERR_NONE;
    int32_t capture = 0;
    const int32_t opened = Orv_OpenCaptureSound(&capture, kCaptureChannels, kCaptureRate,
                                                kCaptureBits, kCaptureEncoding);
    if (opened != 0) return opened;
    capture_ = capture;

    socket_.Close();
    if (!socket_.Create("tcp")) return kTalkStartFailed;
    if (socket_.Connect(host_, port_, platform::WaitTimeMs()) != 0) {
        socket_.Close();
        return kTalkStartFailed;
    }
    uint8_t request[kTalkRequestMessageSize];
    BuildTalkRequest(request);
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        socket_.Send(request, sizeof request);
    }
    uint8_t replyBytes[kCommandHeaderSize];
    CommandHeader reply;
    const bool replied = socket_.ReceiveExactly(replyBytes, sizeof replyBytes) ==
                             static_cast<int32_t>(sizeof replyBytes) &&
                         decodeCommandHeader(replyBytes, sizeof replyBytes, reply);
    if (replied && reply.command == cmd::kTalkAccepted) {
        Say(platform::LogLevel::kInfo, "Connect dev success, talk begin!\n");
    } else if (replied && reply.command == cmd::kTalkBusy) {
        Say(platform::LogLevel::kError, "Dev talk busy!\n");
        socket_.Close();
        return kTalkStartBusy;
    } else {
        Say(platform::LogLevel::kError, "Recv undefined talk data !\n");
        socket_.Close();
        return kTalkStartFailed;
    }
    replySkip_ = reply.length;
    playbackOpened_ = false;
    stalled_ = false;

    Orv_SetAVDataCallBack(capture_, &TalkSession::OnCapturedAudio, this);
    Orv_StartCaptureSound(capture_);
    receiveThread_ = std::thread(&TalkSession::ReceiveLoop, this);
    return kTalkStartOk;
}

void TalkSession::StopLocked() {
    stop_ = true;
    uint8_t end[kCommandHeaderSize];
    BuildTalkEnd(end);
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        socket_.Send(end, sizeof end);  // fails without effect when there is no connection
    }
    if (capture_ != 0) {
        // After these no capture callback runs, so nothing sends any more.
        Orv_StopCaptureSound(capture_);
        Orv_CloseCaptureSound(capture_);
        capture_ = 0;
    }
    // Wakes the receive thread; it is joined before what it uses is released.
    socket_.Shutdown();
    if (receiveThread_.joinable()) receiveThread_.join();
    if (playback_ != 0) {
        Orv_CloseSound(playback_);
        Orv_CloseStream(playback_);
        playback_ = 0;
    }
    socket_.Close();
}

void ORV_CALL TalkSession::OnCapturedAudio(int32_t, const uint8_t* data, int32_t length, int32_t,
                                           void* user) {
    if (user == nullptr || data == nullptr || length < 0) return;
    static_cast<TalkSession*>(user)->SendAudio(data, length);
}

void TalkSession::SendAudio(const uint8_t* data, int32_t length) {
    if (lost_) return;  // the connection is gone: frames are dropped until the stop
    uint8_t frame[kTalkReceiveBuffer];
    const size_t n = BuildTalkAudioFrame(data, static_cast<size_t>(length), frame);
    if (n == 0) return;  // longer than a frame of this protocol: not sent
    const int32_t writable = socket_.WaitWritable();
    if (writable != 1) {
        Say(platform::LogLevel::kError, "send talk data fail*******XXXX*****\n");
        // A frame that finds no room is dropped; a device that has taken nothing since the
        // first such frame, for the wait time, has stopped reading.
        if (writable < 0) {
            Lose(NET_ERR_CLOSED);
        } else if (!stalled_) {
            stalled_ = true;
            stalledSince_ = platform::TickCount();
        } else if (platform::TicksSince(stalledSince_) >= socket_.waitTimeoutMs()) {
            Lose(NET_ERR_TIMEOUT);
        }
        return;
    }
    int32_t sent = 0;
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        if (stop_) return;  // the end of the talk has gone out: no audio after it
        sent = socket_.Send(frame, static_cast<int32_t>(n));
    }
    if (sent == static_cast<int32_t>(n)) {
        stalled_ = false;
        return;
    }
    // Send waits for room within its bound: short of that the device stopped reading, any other
    // failure is a closed or broken connection.
    Lose(socket_.lastSendError() == ETIMEDOUT ? NET_ERR_TIMEOUT : NET_ERR_CLOSED);
}

void TalkSession::Lose(int32_t reason) {
    if (stop_) return;  // the host's stop ends the talk: nothing was lost
    int32_t none = NET_ERR_NONE;
    if (failure_.compare_exchange_strong(none, reason))
        Say(platform::LogLevel::kError, "talk connection lost, sending ended\n");
    lost_ = true;
    socket_.Shutdown();
}

void TalkSession::ReceiveLoop() {
    TalkReassembler reassembler;
    reassembler.Skip(replySkip_);
    OrvStreamInfo info{};
    info.videoCodec = kTalkStreamVideoCode;
    info.kind = kTalkStreamKindAudio;
    bool ended = false;  // the device ended the talk
    uint8_t buffer[kTalkReceiveBuffer];
    while (!stop_ && !ended) {
        const int32_t n = socket_.Receive(buffer, sizeof buffer);
        if (stop_) break;
        if (n <= 0) {
            // End of stream or an error of a blocking receive: the connection is gone for good
            // (the thread ends instead of spinning). Unless the host's stop did it, the talk is
            // lost.
            Say(platform::LogLevel::kError, "Recv talk data form dev failed!\n");
            Lose(NET_ERR_CLOSED);
            break;
        }
        reassembler.Feed(buffer, static_cast<size_t>(n), [&](const TalkMessage& message) {
            if (ended) return;  // nothing after the end of the talk is looked at
            if (message.code == cmd::kTalkAudio && message.audio != nullptr) {
                Play(message, &info);
            } else if (message.code == cmd::kTalkEnd && !message.oversized) {
                Say(platform::LogLevel::kInfo,
                    "Close recv talk data form dev, exit recv talk data thread\n");
                ended = true;
            } else {
                Say(platform::LogLevel::kError, "Recv undefined talk data !\n");
            }
        });
    }
    if (!ended) Say(platform::LogLevel::kInfo, "Exit recv talk data thread\n");
}

void TalkSession::Play(const TalkMessage& message, OrvStreamInfo* info) {
    if (!playbackOpened_) {
        playbackOpened_ = true;
        info->audioCodec = message.audioType == kTalkAudioTypeAlaw ? 1 : 0;
        int32_t port = 0;
        if (Orv_OpenStream(info, &port, 1) == 0) {
            playback_ = port;
            Orv_OpenSound(port);
        }
    }
    if (playback_ != 0)
        Orv_InputData(playback_, message.audio, static_cast<int32_t>(message.audioCount), info,
                      nullptr);
}

}  // namespace rtsp_access
