// Device information export: one HTTP query on the caller's thread.
#include <cstring>

#include "api/export_guard.h"
#include "api/last_error.h"
#include "http/device_info.h"
#include "trelvik/netsdk.h"

extern "C" {

NET_API int32_t NET_CALL NET_GetDeviceInfo(const DeviceLoginInfo* login, DeviceInfoRecord* info) {
    if (login == nullptr || info == nullptr) {
        trelvik::SetLastError(NET_ERR_BAD_ARGUMENT);
        return 0;
    }
    return trelvik::GuardedCall("NET_GetDeviceInfo", 0, [&] {
        DeviceLoginInfo copy;
        // The query works from this copy, not from the caller's memory.
        std::memcpy(&copy, login, sizeof copy);
        int32_t reason = NET_ERR_NONE;
        // Exactly 1 from the query counts as success. The reason is stored either way, so a query
        // that leaves it untouched resets the thread's last error.
        const int32_t result = http::QueryDeviceInfo(copy, info, &reason) == 1 ? 1 : 0;
        trelvik::SetLastError(reason);
        return result;
    });
}

}  // extern "C"
