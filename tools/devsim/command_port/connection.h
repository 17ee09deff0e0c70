// Connection: one accepted command-port connection, run on its own thread. It reads requests
// (every announced length bounded before anything is sized by it), hands them to the handlers
// and sends their replies, applying the service's faults to each message sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "service_state.h"
#include "socket_io.h"
#include "wire/command_protocol.h"

namespace devsim {

class Connection {
  public:
    Connection(int fd, ServiceState& state);

    // Serves requests until the peer closes, a fault or an error ends the connection, or stop.
    void run();

    ServiceState& state() { return state_; }
    const CommandServiceConfig& config() const { return state_.config; }

    // Each send gives false when the connection must end (the peer is gone, stop, or a fault
    // took it over); the handler then returns false.
    bool reply(uint32_t code, const uint8_t* payload, size_t n);
    bool reply(uint32_t code, const std::vector<uint8_t>& payload) {
        return reply(code, payload.data(), payload.size());
    }
    bool replyEmpty(uint32_t code) { return reply(code, nullptr, 0); }
    // A header whose length field carries a value and that no payload follows.
    bool replyLengthField(uint32_t code, uint32_t lengthField);
    // 0x300: the 32-byte sub-header and the frame data.
    bool sendFrame(const uint8_t* subHeader32, const uint8_t* data, size_t n);
    // 0xEEEE carrying the refused command code.
    bool reject(uint32_t code);

    enum class Read { Message, Idle, Ended };
    // Waits up to waitMs for a request and reads it whole.
    Read readMessage(rtsp_access::CommandHeader& header, std::vector<uint8_t>& payload, int waitMs);
    // Whether a request has started arriving within waitMs (0: just look).
    bool requestPending(int waitMs);
    bool stopping() const { return state_.stopping.load(); }

  private:
    enum class End { None, Hold, Closed };
    bool send(uint32_t code, uint32_t lengthField, const uint8_t* a, size_t an, const uint8_t* b,
              size_t bn, bool frame);
    bool dispatch(const rtsp_access::CommandHeader& header, const std::vector<uint8_t>& payload);
    // After a fault that leaves the connection open: read and drop until the peer gives up.
    void hold();

    SocketIo io_;
    ServiceState& state_;
    uint32_t messagesSent_ = 0;
    uint32_t framesSent_ = 0;
    End end_ = End::None;
    std::vector<uint8_t> out_;  // reused message buffer
};

}  // namespace devsim
