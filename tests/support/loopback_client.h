// A plain blocking client connection for the fixtures' own tests: dial a loopback port, send a
// text, read everything until the peer closes (bounded by a 2 s silence).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace trelvik_test {

inline platform::UniqueSocket Dial(uint16_t port) {
    platform::UniqueSocket s(platform::OpenStreamSocket(0));
    EXPECT_EQ(platform::ConnectIpv4(s.get(), platform::ParseIpv4("127.0.0.1"), port), 0);
    return s;
}

inline void SendText(const platform::UniqueSocket& s, const std::string& text) {
    EXPECT_EQ(platform::SendBytes(s.get(), text.data(), text.size()),
              static_cast<long>(text.size()));
}

inline std::string ReadAll(const platform::UniqueSocket& s) {
    std::string all;
    char buffer[256];
    while (platform::WaitSocket(s.get(), platform::WaitFor::kRead, 2000) == 1) {
        const long n = platform::ReceiveBytes(s.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        all.append(buffer, static_cast<size_t>(n));
    }
    return all;
}

}  // namespace trelvik_test
