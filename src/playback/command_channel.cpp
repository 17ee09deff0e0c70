/*
 * Frames outgoing commands as a header and an optional payload, discards unwanted incoming bytes,
 * and puts a TCP socket behind the channel's byte calls.
 */
#include "playback/command_channel.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "wire/command_protocol.h"

namespace rtsp_access {

int32_t CommandChannel::SendMessage(uint32_t code, const void* payload, uint32_t length) {
    if (length > 0 && payload == nullptr) return -1;
    uint8_t header[kCommandHeaderSize];
    encodeCommandHeader(CommandHeader{length, code}, header);
    // Header and payload go out under one lock, so messages from two threads cannot interleave.
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (Send(header, sizeof header) != static_cast<int32_t>(sizeof header)) return -1;
    if (length > 0 && Send(payload, static_cast<int32_t>(length)) != static_cast<int32_t>(length))
        return -1;
    return 0;
}

bool CommandChannel::Skip(uint32_t n) {
    uint8_t chunk[4096];
    while (n > 0) {
        // For n = 5000 the loop reads 4096 bytes, then 904; a short read ends it with false.
        const int32_t part = static_cast<int32_t>(std::min<uint32_t>(n, sizeof chunk));
        if (ReceiveExactly(chunk, part) != part) return false;
        n -= static_cast<uint32_t>(part);
    }
    return true;
}

int32_t SocketChannel::Connect(const std::string& host, int32_t port, uint32_t timeoutMs) {
    if (!socket_.Create("tcp")) return -1;
    return socket_.Connect(host, port, timeoutMs) == 0 ? 0 : -1;
}

void SocketChannel::Close() {
    socket_.Shutdown();
    socket_.Close();
}

int32_t SocketChannel::ReceiveExactly(void* buffer, int32_t n) {
    if (socket_.closed()) return -1;
    return socket_.ReceiveExactly(buffer, n);
}

std::string LoginHost(const char (&host)[128]) {
    // strnlen stops at the array's end, so a host filling all 128 bytes needs no terminator.
    return std::string(host, strnlen(host, sizeof host));
}

}  // namespace rtsp_access
