// The GStreamer RTSP server of the peer tests (gst_rtsp_server.py) as a child process.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/child_process.h"

namespace peer_test {

// The port of a started server: the number on the first line it prints; 0 when it printed none
// within kServerStartMs.
constexpr int kServerStartMs = 10000;
inline uint16_t ServerPort(trelvik_test::ChildProcess& server) {
    std::string line;
    if (!server.ReadLine(kServerStartMs, &line)) return 0;
    const long port = std::strtol(line.c_str(), nullptr, 10);
    return port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 0;
}

}  // namespace peer_test
