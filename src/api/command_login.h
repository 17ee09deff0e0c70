// The DeviceSession of a picture or face-library export, built from a copy of the caller's login
// record: the host text (up to its 128 bytes, cut at the first NUL) and the command port at
// offset 128. Also the host text that talk connects to.
#pragma once

#include <cstring>
#include <string>

#include "command/device_session.h"
#include "trelvik/netsdk.h"

namespace trelvik {

inline std::string CommandHost(const DeviceLoginInfo& login) {
    return std::string(login.host, strnlen(login.host, sizeof login.host));
}

inline rtsp_access::DeviceSession CommandSession(const DeviceLoginInfo* login) {
    DeviceLoginInfo copy;
    std::memcpy(&copy, login, sizeof copy);
    return rtsp_access::DeviceSession(CommandHost(copy), copy.port);
}

}  // namespace trelvik
