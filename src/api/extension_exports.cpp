// Extension exports for hosts that watch any RTSP camera and need to know why a call failed.
#include "api/export_guard.h"
#include "api/last_error.h"
#include "trelvik/netsdk.h"

extern "C" {

NET_API int32_t NET_CALL NET_ClientStartUrl(const char* /*url*/, const DeviceLoginInfo* /*login*/,
                                            StreamCallback /*callback*/) {
    // Not built yet: every start fails.
    trelvik::SetLastError(NET_ERR_BAD_ARGUMENT);
    return -1;
}

NET_API int32_t NET_CALL NET_GetLastError(void) { return trelvik::LastError(); }

NET_API int32_t NET_CALL NET_GetClientLastError(int32_t /*handle*/) { return NET_ERR_BAD_ARGUMENT; }

NET_API const char* NET_CALL NET_GetErrorText(int32_t code) { return trelvik::ErrorText(code); }

}  // extern "C"
