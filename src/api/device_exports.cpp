// Device information export: one HTTP query on the caller's thread.
#include <cstring>

#include "api/export_guard.h"
#include "http/device_info.h"
#include "trelvik/netsdk.h"

extern "C" {

NET_API int32_t NET_CALL NET_GetDeviceInfo(const DeviceLoginInfo* login, DeviceInfoRecord* info) {
    if (login == nullptr || info == nullptr) return 0;
    return trelvik::GuardedCall("NET_GetDeviceInfo", 0, [&] {
        DeviceLoginInfo copy;
        std::memcpy(&copy, login, sizeof copy);
        return http::QueryDeviceInfo(copy, info) == 1 ? 1 : 0;
    });
}

}  // extern "C"
