// Exports whose subsystems are not built yet. Each returns its documented failure value and
// touches nothing; each moves to its subsystem's export file when that subsystem lands.
#include "trelvik/netsdk.h"

extern "C" {

// ---- record search, playback and download ----
NET_API int32_t NET_CALL NET_SearchRecordFile(const DeviceLoginInfo*, const RecordSearchRequest*,
                                              RecordFileInfo*, int32_t, int32_t*, int32_t) {
    return -1;
}
NET_API int32_t NET_CALL NET_SearchRecordStatus(const DeviceLoginInfo*, const RecordSearchRequest*,
                                                RecordDayStatus*, int32_t) {
    return 0;
}
NET_API int32_t NET_CALL NET_SearchRecordStatus2(const DeviceLoginInfo*,
                                                 const RecordSearchRequest*, RecordDayStatus*,
                                                 int32_t) {
    return 0;
}
NET_API int32_t NET_CALL NET_DownloadRecordFileStart(const DeviceLoginInfo*, const RecordFileInfo*,
                                                     const char*) {
    return -1;
}
NET_API void NET_CALL NET_DownloadRecordFileStop(int32_t) {}
NET_API int32_t NET_CALL NET_PlayBackStart(const DeviceLoginInfo*, const RecordFileInfo*, int32_t) {
    return -1;
}
NET_API void NET_CALL NET_PlayBackStop(int32_t) {}
NET_API int32_t NET_CALL NET_PlayBackPause(int32_t, int32_t) { return 0; }
NET_API int32_t NET_CALL NET_PlayBackSpeed(int32_t, int32_t) { return 0; }
NET_API int32_t NET_CALL NET_PlayBackSeek(int32_t, int32_t) { return 0; }
NET_API int32_t NET_CALL NET_PlayBackByFrame(int32_t) { return 0; }

}  // extern "C"
