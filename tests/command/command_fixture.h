// Shared pieces of the command-channel export tests: a simulated device's command port on
// loopback, the login record that names it, the library's log lines, wire builders for scripted
// replies, and files in a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command_port/command_service.h"
#include "support/command_port_config.h"
#include "platform/socket.h"
#include "support/clip_files.h"
#include "trelvik/netsdk.h"
#include "wire/command_protocol.h"

namespace command_test {

using Bytes = std::vector<uint8_t>;

// The library's log lines (NET_SetLogCallback), every level, while the object lives.
class LogLines {
  public:
    LogLines();
    ~LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    // Lines that contain text.
    int Count(const std::string& text) const;
    std::vector<std::string> All() const;

  private:
    static void NET_CALL Sink(int32_t level, const char* line, void* user);
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A login record for 127.0.0.1:port.
DeviceLoginInfo LoginFor(int port);

// A simulated device's command port on an ephemeral loopback port.
class SimulatedDevice {
  public:
    explicit SimulatedDevice(
        const devsim::CommandServiceConfig& config = trelvik_test::CommandPortConfig());
    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    const DeviceLoginInfo& login() const { return login_; }
    devsim::CommandService& service() { return *service_; }

  private:
    std::unique_ptr<devsim::CommandService> service_;
    int port_ = -1;
    DeviceLoginInfo login_{};
};

// A device that answers the first request of its one connection with `reply`, reads the second
// request and is gone: it closes its listener before the connection, so a reconnection after
// that second request is refused.
class VanishingDevice {
  public:
    VanishingDevice(size_t requestBytes, std::string reply);
    ~VanishingDevice();
    VanishingDevice(const VanishingDevice&) = delete;
    VanishingDevice& operator=(const VanishingDevice&) = delete;
    int port() const { return port_; }

  private:
    void Serve(size_t requestBytes, const std::string& reply);
    platform::UniqueSocket listener_;
    int port_ = 0;
    std::thread thread_;
};

// One framed message: header {payload size, code} then the payload.
std::string Message(uint32_t code, const Bytes& payload = {});
// A header whose length field says `length`, without payload.
std::string Header(uint32_t code, uint32_t length);
std::string AsText(const Bytes& bytes);
Bytes AsBytes(const std::string& text);
// n bytes counting up from `first`.
Bytes Pattern(size_t n, uint8_t first = 1);
Bytes Concat(std::initializer_list<Bytes> parts);
void PutLe32(Bytes& b, size_t offset, uint32_t value);
uint32_t GetLe32(const Bytes& b, size_t offset);
uint32_t Fnv1a(const uint8_t* data, size_t n);

// A scratch folder removed with everything in it when the object goes.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};
using trelvik_test::ReadFile;
bool FileExists(const std::string& path);

}  // namespace command_test
