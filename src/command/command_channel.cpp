#include "command/command_channel.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"
#include "wire/command_protocol.h"

namespace rtsp_access {

uint32_t CommandExchangeBudgetMs(uint32_t connectTimeoutMs) {
    const uint64_t total =
        uint64_t{connectTimeoutMs == 0 ? kDefaultSocketTimeoutMs : connectTimeoutMs} +
        kCommandExchangeGraceMs;
    return total > INT32_MAX ? static_cast<uint32_t>(INT32_MAX) : static_cast<uint32_t>(total);
}

void CommandChannel::SetDeadline(uint32_t budgetMs) {
    hasDeadline_ = true;
    deadlineStart_ = platform::TickCount();
    deadlineBudget_ = budgetMs;
}

uint32_t CommandChannel::DeadlineLeftMs() const {
    if (!hasDeadline_) return UINT32_MAX;
    const uint32_t spent = platform::TicksSince(deadlineStart_);
    return spent >= deadlineBudget_ ? 0 : deadlineBudget_ - spent;
}

int32_t CommandChannel::SendMessage(uint32_t code, const void* payload, uint32_t length) {
    // Refused before the header goes out, because a header that announces a payload that never
    // follows would leave the stream out of step.
    if (length > 0 && payload == nullptr) return -1;
    uint8_t header[kCommandHeaderSize];
    encodeCommandHeader(CommandHeader{length, code}, header);
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (Send(header, sizeof header) != static_cast<int32_t>(sizeof header)) return -1;
    if (length > 0 && Send(payload, static_cast<int32_t>(length)) != static_cast<int32_t>(length))
        return -1;
    return 0;
}

bool CommandChannel::Skip(uint32_t n) {
    uint8_t chunk[4096];
    while (n > 0) {
        // With n at 10000 the parts are 4096, 4096 and 1808.
        const int32_t part = static_cast<int32_t>(std::min<uint32_t>(n, sizeof chunk));
        if (ReceiveExactly(chunk, part) != part) return false;
        n -= static_cast<uint32_t>(part);
    }
    return true;
}

bool SocketChannel::Open(const std::string& host, int32_t port, uint32_t timeoutMs) {
    Close();
    ClearDeadline();
    if (!socket_.Create("tcp")) return false;
    if (noDelay_) platform::SetNoDelay(socket_.socket(), true);
    return socket_.Connect(host, port, timeoutMs) == 0;
}

void SocketChannel::Close() {
    socket_.Close();
    aheadStart_ = aheadEnd_ = 0;
}

void SocketChannel::AskQuickAck() {
    if (noDelay_) platform::SetQuickAck(socket_.socket());
}

int32_t SocketChannel::WaitReadable(int32_t ms) {
    if (aheadEnd_ > aheadStart_) return 1;
    const uint32_t left = DeadlineLeftMs();
    if (left == 0) return 0;
    if (ms >= 0 && static_cast<uint32_t>(ms) > left) ms = static_cast<int32_t>(left);
    return socket_.WaitReadable(ms);
}

bool SocketChannel::Refill(uint32_t waitMs) {
    if (!ahead_) ahead_ = std::make_unique<uint8_t[]>(kReadAheadBytes);
    aheadStart_ = aheadEnd_ = 0;
    const uint32_t timeout = std::min(socket_.waitTimeoutMs(), waitMs);
    if (socket_.WaitReadable(timeout > INT32_MAX ? INT32_MAX : static_cast<int32_t>(timeout)) != 1)
        return false;
    AskQuickAck();
    const int32_t got = socket_.Receive(ahead_.get(), static_cast<int32_t>(kReadAheadBytes));
    if (got <= 0) return false;
    aheadEnd_ = static_cast<size_t>(got);
    return true;
}

int32_t SocketChannel::ReceiveExactly(void* buffer, int32_t n) {
    if (n < 0 || (buffer == nullptr && n > 0) || socket_.closed()) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t left = static_cast<size_t>(n);
    // The whole read is bounded as the socket object's exact reads are (a device that trickles
    // its bytes below the floor rate ends the read as a time-out), and by the deadline.
    const uint32_t start = platform::TickCount();
    const uint32_t budget = std::min(socket_.ExactReadBudgetMs(n), DeadlineLeftMs());
    while (left > 0) {
        const uint32_t spent = platform::TicksSince(start);
        if (aheadEnd_ == aheadStart_) {
            if (spent >= budget) return 0;
            if (left >= kReadAheadBytes) {
                // What the buffer cannot hold goes straight into the caller's buffer.
                const int32_t got = ReceiveDirect(out, left, budget - spent);
                if (got <= 0) return platform::TicksSince(start) >= budget ? 0 : -1;
                out += got;
                left -= static_cast<size_t>(got);
                continue;
            }
            if (!Refill(budget - spent)) return platform::TicksSince(start) >= budget ? 0 : -1;
        }
        const size_t part = std::min(left, aheadEnd_ - aheadStart_);
        std::memcpy(out, ahead_.get() + aheadStart_, part);
        aheadStart_ += part;
        out += part;
        left -= part;
    }
    return n;
}

int32_t SocketChannel::ReceiveDirect(uint8_t* out, size_t n, uint32_t waitMs) {
    const uint32_t timeout = std::min(socket_.waitTimeoutMs(), waitMs);
    if (socket_.WaitReadable(timeout > INT32_MAX ? INT32_MAX : static_cast<int32_t>(timeout)) != 1)
        return 0;
    AskQuickAck();
    return socket_.Receive(out, static_cast<int32_t>(std::min<size_t>(n, INT32_MAX)));
}

std::string LoginHost(const char (&host)[128]) {
    return std::string(host, strnlen(host, sizeof host));
}

}  // namespace rtsp_access
