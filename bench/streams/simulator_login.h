// The login record of a live handle for the device simulator on loopback: its default
// credentials, RTP inside the RTSP connection, no window.
#pragma once

#include <cstring>

#include "trelvik/netsdk.h"

namespace bench {

constexpr char kSimulatorUser[] = "admin";
constexpr char kSimulatorPassword[] = "admin123";

inline DeviceLoginInfo SimulatorLogin(int rtspPort, int httpPort, int32_t stream, uint32_t user,
                                      MessageCallback onMessage) {
    DeviceLoginInfo login;
    std::memset(&login, 0, sizeof login);
    std::strcpy(login.host, "127.0.0.1");
    login.port = rtspPort;
    login.stream = stream;
    std::strcpy(login.user, kSimulatorUser);
    std::strcpy(login.password, kSimulatorPassword);
    login.transport = 1;
    login.httpPort = static_cast<uint16_t>(httpPort);
    login.userValue = user;
    login.messageCallback = onMessage;
    return login;
}

}  // namespace bench
