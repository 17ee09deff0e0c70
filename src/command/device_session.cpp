/*
 * Turns messages into bytes on a channel and back. The constructors only decide where channel_
 * points, at the member own_ or at the caller's channel, and every later call goes through that
 * pointer. Connect has to come first, because sends and receives fail while the channel is closed.
 * A failure here does not close the channel, which may then stand in the middle of a message, so
 * the caller must close or reconnect before the next exchange.
 */
#include "command/device_session.h"

#include <climits>
#include <utility>

#include "platform/clock.h"

namespace rtsp_access {

DeviceSession::DeviceSession(std::string host, int32_t port, bool noDelay)
    : host_(std::move(host)), port_(port), own_(noDelay), channel_(&own_) {}

DeviceSession::DeviceSession(std::string host, int32_t port, CommandChannel& channel)
    : host_(std::move(host)), port_(port), channel_(&channel) {}

bool DeviceSession::Connect(uint32_t timeoutMs) {
    channel_->Close();
    platform::SleepMs(channel_->ConnectPauseMs());
    return channel_->Open(host_, port_, timeoutMs == 0 ? kSessionDefaultTimeoutMs : timeoutMs);
}

bool DeviceSession::SendBytes(const void* data, size_t length) {
    // The INT32_MAX bound keeps the cast below from changing the value.
    if (channel_->IsClosed() || length == 0 || data == nullptr || length > INT32_MAX) return false;
    const auto n = static_cast<int32_t>(length);
    return channel_->Send(data, n) == n;
}

bool DeviceSession::SendHeader(uint32_t code, size_t length) {
    if (channel_->IsClosed() || length > UINT32_MAX) return false;
    uint8_t header[kCommandHeaderSize];
    encodeCommandHeader(CommandHeader{static_cast<uint32_t>(length), code}, header);
    return channel_->Send(header, kCommandHeaderSize) == static_cast<int32_t>(kCommandHeaderSize);
}

bool DeviceSession::SendCommand(uint32_t code, const void* payload, size_t length) {
    if (!SendHeader(code, length)) return false;
    return length == 0 || SendBytes(payload, length);
}

bool DeviceSession::SendParts(uint32_t code, std::initializer_list<SendPart> parts) {
    size_t total = 0;
    for (const SendPart& part : parts) {
        // Compared by subtraction because total + part.length could wrap where size_t has 32 bits:
        // with total at 4294967290 only 5 more bytes fit, so a part of 10 is refused before
        // anything is sent.
        if (part.length > UINT32_MAX - total) return false;
        total += part.length;
    }
    if (!SendHeader(code, total)) return false;
    for (const SendPart& part : parts) {
        if (!SendBytes(part.data, part.length)) return false;
    }
    return true;
}

bool DeviceSession::ReceiveHeader(CommandHeader* header) {
    uint8_t bytes[kCommandHeaderSize];
    if (!ReceiveBytes(bytes, sizeof bytes)) return false;
    return decodeCommandHeader(bytes, sizeof bytes, *header);
}

bool DeviceSession::ReceiveBytes(void* buffer, size_t n) {
    if (channel_->IsClosed() || n > INT32_MAX) return false;
    if (n == 0) return true;
    const auto count = static_cast<int32_t>(n);
    return channel_->ReceiveExactly(buffer, count) == count;
}

}  // namespace rtsp_access
