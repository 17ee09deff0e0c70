// What the playback tests share: a command-port simulator on 127.0.0.1 with a known catalogue,
// a login record naming it, and a host clock fixed to UTC unless a test says otherwise.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "command_port/command_service.h"
#include "support/command_port_config.h"
#include "trelvik/netsdk.h"

namespace playback_test {

// The start of the test catalogues, on a day boundary.
constexpr uint32_t kDay0 = trelvik_test::kCatalogueDay0;
constexpr uint32_t kDay = 86400;

inline void UseTimeZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

using trelvik_test::CommandPortConfig;

struct Device {
    std::unique_ptr<devsim::CommandService> service;
    int port = -1;
    explicit Device(const devsim::CommandServiceConfig& config)
        : service(std::make_unique<devsim::CommandService>(config)),
          port(service->start("127.0.0.1", 0)) {}
};

inline DeviceLoginInfo LoginFor(int port) {
    DeviceLoginInfo login;
    std::memset(&login, 0, sizeof login);
    std::strcpy(login.host, "127.0.0.1");
    login.port = port;
    return login;
}

inline RecordSearchRequest Request(uint32_t start, uint32_t end, uint16_t selector = 0,
                                   uint8_t channel = 0) {
    RecordSearchRequest r;
    std::memset(&r, 0, sizeof r);
    r.channel = channel;
    r.recordType = selector;
    r.startTime = start;
    r.endTime = end;
    return r;
}

}  // namespace playback_test
