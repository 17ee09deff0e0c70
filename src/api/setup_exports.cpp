// Start-up, settings and extension exports.
#include <cstring>

#include "api/export_guard.h"
#include "api/handle_table.h"
#include "api/reaper.h"
#include "mirelo/mirelo.h"
#include "platform/debug_output.h"
#include "platform/settings.h"
#include "rtsp/loop_pool.h"
#include "threads/task_pool.h"
#include "trelvik/netsdk.h"

// The # operator does not expand its operand. The second macro passes its arguments through once,
// so the version macros become numbers first: 1, 2 and 3 give "1" "." "2" "." "3", which the
// compiler joins to "1.2.3".
#define TRELVIK_TEXT(x) #x
#define TRELVIK_VERSION_TEXT(a, b, c) TRELVIK_TEXT(a) "." TRELVIK_TEXT(b) "." TRELVIK_TEXT(c)

using platform::GlobalSettings;

extern "C" {

NET_API int32_t NET_CALL NET_Startup(void) {
    return trelvik::GuardedCall("NET_Startup", 0, [] {
        // Overwrites an earlier NET_SetIfUseHiCodec, so a host that wants another value has to set
        // it after start-up.
        GlobalSettings().hiCodec.store(1);
        Orv_Initial();
        return 0;
    });
}

NET_API int32_t NET_CALL NET_Cleanup(void) {
    return trelvik::GuardedCall("NET_Cleanup", -1, [] {
        trelvik::Reapers().JoinAll();  // stops called from inside callbacks are finished first
        rtsp::EventLoops().join();     // once no client is left on them
        // The handles' shared workers end with the last handle; the next start makes them again.
        if (trelvik::Handles().size() == 0) {
            tessel::Workers().Join();
            tessel::Queries().Join();
        }
        return Orv_Free();
    });
}

NET_API void NET_CALL NET_SetWaitTime(int32_t waitTime, int32_t reconnectBudget,
                                      int32_t reconnectPause) {
    GlobalSettings().waitTime.store(waitTime);
    GlobalSettings().reconnectBudget.store(reconnectBudget);
    GlobalSettings().reconnectPause.store(reconnectPause);
}

NET_API void NET_CALL NET_SetAlarm(int32_t pollingOn, int32_t intervalMs) {
    GlobalSettings().alarmPollingOn.store(pollingOn);
    GlobalSettings().alarmIntervalMs.store(intervalMs);
}

NET_API int32_t NET_CALL NET_SetIfUseHiCodec(int32_t flag) {
    // Only the low byte is kept: 256 stores 0 and -1 stores 255.
    GlobalSettings().hiCodec.store(static_cast<uint8_t>(flag & 0xFF));
    return 0;
}

NET_API void NET_CALL NET_SetMessageCallBack(int32_t /*unused1*/, uint32_t /*unused2*/) {
    // Messages go to the callback of each handle's DeviceLoginInfo.
}

NET_API void NET_CALL NET_SetLogCallback(LogCallback callback, int32_t level, void* user) {
    // The cast turns off the compiler's check, so LogCallback and LogSink must keep the same
    // parameters and calling convention.
    platform::SetLogSink(reinterpret_cast<platform::LogSink>(callback), level, user);
}

NET_API int32_t NET_CALL NET_SetKeyEncryptionKey(const char* key8) {
    // strnlen reads at most 8 bytes, so the key needs no terminator, but a NUL among the first 8
    // is refused: "abcdefg" has 7 characters and gives 0.
    if (key8 == nullptr || strnlen(key8, 8) < 8) return 0;
    GlobalSettings().SetKeyEncryptionKey(key8);
    return 1;
}

NET_API const char* NET_CALL NET_GetVersion(void) {
    return TRELVIK_VERSION_TEXT(TRELVIK_VERSION_MAJOR, TRELVIK_VERSION_MINOR,
                                TRELVIK_VERSION_PATCH);
}

}  // extern "C"
