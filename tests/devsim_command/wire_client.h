// Test side of the command port: a raw loopback TCP client that sends and reads framed
// messages, and the service set-up the tests share. Nothing here is the library's client code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "command_port/command_service.h"
#include "support/command_port_config.h"
#include "wire/command_protocol.h"

namespace devsim_test {

// The start of the test catalogues, on a day boundary.
constexpr uint32_t kDay0 = trelvik_test::kCatalogueDay0;
constexpr uint32_t kDay = 86400;

struct Message {
    uint32_t code = 0;
    uint32_t length = 0;
    std::vector<uint8_t> payload;
};

class WireClient {
  public:
    WireClient() = default;
    ~WireClient();
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    bool connect(int port);
    void close();
    bool sendRaw(const void* data, size_t n);
    bool send(uint32_t code, const std::vector<uint8_t>& payload = {});
    // Reads exactly n bytes; false on time-out, close or error.
    bool readBytes(std::vector<uint8_t>& out, size_t n, int timeoutMs = 3000);
    bool readHeader(rtsp_access::CommandHeader& h, int timeoutMs = 3000);
    // A header and its payload (at most maxPayload bytes, else false).
    bool readMessage(Message& m, int timeoutMs = 3000, size_t maxPayload = 16u << 20);
    // Whether nothing at all arrives within ms (and the connection is still open).
    bool quietFor(int ms);
    // 0: the peer closed (FIN), a positive errno: the connection failed, -1: still open after
    // timeoutMs. Unread data is dropped while waiting.
    int waitEnd(int timeoutMs);
    // How the last failed read ended: 0 the peer closed, an errno, -1 no end seen (time-out).
    int lastEnd() const { return lastEnd_; }

  private:
    int fd_ = -1;
    int lastEnd_ = -1;
};

// A service on 127.0.0.1 with an ephemeral port.
struct RunningService {
    std::unique_ptr<devsim::CommandService> service;
    int port = -1;
};
RunningService startService(const devsim::CommandServiceConfig& config);

// The configuration most tests start from: the build's clips, one channel of the 640x360 H.264
// clip with A-law audio, recordings over the first hour of kDay0.
using trelvik_test::CommandPortConfig;

std::vector<uint8_t> readClip(const std::string& name);
std::vector<uint8_t> le32s(std::initializer_list<uint32_t> values);
uint32_t le32(const std::vector<uint8_t>& b, size_t offset);
uint16_t le16(const std::vector<uint8_t>& b, size_t offset);

}  // namespace devsim_test
