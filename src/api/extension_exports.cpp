// Extension exports that tell why a call failed (the URL start and the handle's reason are in
// live_exports.cpp).
#include "api/export_guard.h"
#include "api/last_error.h"
#include "trelvik/netsdk.h"

extern "C" {

NET_API int32_t NET_CALL NET_GetLastError(void) { return trelvik::LastError(); }

NET_API const char* NET_CALL NET_GetErrorText(int32_t code) { return trelvik::ErrorText(code); }

}  // extern "C"
