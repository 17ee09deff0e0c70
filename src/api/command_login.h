// The DeviceSession of a picture or face-library export, built from a copy of the caller's login
// record: the host text (up to its 128 bytes, cut at the first NUL) and the command port at
// offset 128.
#pragma once

#include <cstring>
#include <string>

#include "command/device_session.h"
#include "trelvik/netsdk.h"

namespace trelvik {

inline rtsp_access::DeviceSession CommandSession(const DeviceLoginInfo* login) {
    DeviceLoginInfo copy;
    std::memcpy(&copy, login, sizeof copy);
    return rtsp_access::DeviceSession(rtsp_access::LoginHost(copy.host), copy.port);
}

}  // namespace trelvik
