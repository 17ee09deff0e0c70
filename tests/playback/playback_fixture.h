// What the playback tests share: a command-port simulator on 127.0.0.1 with a known catalogue,
// a login record naming it, and a host clock fixed to UTC unless a test says otherwise.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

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

// Runs body in a child process whose host zone is tz and hands its result (a plain record)
// back to the parent; a child that fails gives a default Result.
template <class Result, class Body>
Result InZone(const char* tz, Body body) {
    int fds[2];
    if (pipe(fds) != 0) return Result{};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        UseTimeZone(tz);
        const Result r = body();
        const bool ok = write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    Result r{};
    if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = Result{};
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return r;
}

// The host moment of a local wall-clock time in the zone in force (the C library's own
// conversion, independent of the library's).
inline uint32_t HostMomentOfWall(uint32_t wall) {
    const std::time_t t = static_cast<std::time_t>(wall);
    std::tm fields{};
    gmtime_r(&t, &fields);
    fields.tm_isdst = -1;
    return static_cast<uint32_t>(std::mktime(&fields));
}

// Zones with daylight saving time, as rules (no zone files needed).
constexpr const char* kBerlinRules = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kNewYorkRules = "EST5EDT,M3.2.0,M11.1.0";
// Device wall times: 2023-07-14 08:00 (summer time in both zones).
constexpr uint32_t kJulyMorning = 1689321600;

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
