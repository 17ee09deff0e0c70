// DeviceSession: the short-lived command connection that each picture and face-library call
// builds for itself. It frames messages with the 8-byte CommandHeader (wire/command_protocol.h):
// SendCommand writes a header and its payload, SendParts a header and one send per part,
// ReceiveHeader and ReceiveBytes read exactly what the caller asks for.
//
// The bytes travel over a CommandChannel: a TCP connection (SocketChannel, held by value) for
// every real call, or a channel supplied by the caller (tests and fuzzing replay a device's bytes
// from memory).
//
// Ownership and threads: a session lives on the stack of one call and is used by that thread
// only; it closes its connection when destroyed. No session outlives a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "command/command_channel.h"
#include "wire/command_protocol.h"

namespace rtsp_access {

// Time-out used when a call is given 0, and the one every reconnection uses.
constexpr uint32_t kSessionDefaultTimeoutMs = 5000;
// One part of a message sent with SendParts.
struct SendPart {
    const void* data;
    size_t length;
};

class DeviceSession {
  public:
    // host: dotted IPv4 text; port: the device's command port.
    DeviceSession(std::string host, int32_t port, bool noDelay = true);
    // A session over a channel the caller owns and keeps alive longer than the session.
    DeviceSession(std::string host, int32_t port, CommandChannel& channel);
    ~DeviceSession() { Close(); }
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // Closes any earlier connection, pauses 20 ms and connects with timeoutMs (0: 5000), which
    // also bounds every later wait for reply data.
    bool Connect(uint32_t timeoutMs);
    void Close() { channel_->Close(); }
    // Bounds what follows on this connection (CommandChannel::SetDeadline); Connect lifts it.
    void SetDeadline(uint32_t budgetMs) { channel_->SetDeadline(budgetMs); }

    // False when closed or length is 0; else one send of all the bytes.
    bool SendBytes(const void* data, size_t length);
    // The header {length, code}, then (when length is not 0) the payload in one more send.
    bool SendCommand(uint32_t code, const void* payload, size_t length);
    // One header announcing the summed length of the parts, then one send per part in order;
    // a part of length 0 fails (its send is refused).
    bool SendParts(uint32_t code, std::initializer_list<SendPart> parts);
    bool ReceiveHeader(CommandHeader* header);
    // Exactly n bytes into buffer (n may be 0).
    bool ReceiveBytes(void* buffer, size_t n);

    const std::string& host() const { return host_; }
    int32_t port() const { return port_; }

  private:
    bool SendHeader(uint32_t code, size_t length);

    std::string host_;
    int32_t port_;
    SocketChannel own_;
    CommandChannel* channel_;
};

}  // namespace rtsp_access
