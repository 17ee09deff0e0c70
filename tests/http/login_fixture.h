// Login records for the HTTP tests: a loopback device with known credentials.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "trelvik/netsdk.h"

namespace http_test {

inline DeviceLoginInfo MakeLogin(const std::string& host, int port, const std::string& user,
                                 const std::string& password) {
    DeviceLoginInfo login;
    // The zeros also terminate the texts copied below, as long as a text is shorter than its
    // field; longer ones are cut to the field's width.
    std::memset(&login, 0, sizeof login);
    std::memcpy(login.host, host.data(),
                host.size() < sizeof login.host ? host.size() : sizeof login.host);
    std::memcpy(login.user, user.data(),
                user.size() < sizeof login.user ? user.size() : sizeof login.user);
    std::memcpy(login.password, password.data(),
                password.size() < sizeof login.password ? password.size() : sizeof login.password);
    login.port = 554;
    // The field is a signed 16-bit value: port 50000 is stored as -15536, and reading it back as
    // unsigned 16 bits gives 50000 again.
    login.httpPort = static_cast<int16_t>(port);
    return login;
}

// "admin:secret" in Base64.
constexpr char kAdminSecret[] = "YWUkaM59x0YpbvG0";

}  // namespace http_test
