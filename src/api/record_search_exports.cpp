// Record search and record status exports: each runs its exchange on the caller's thread over a
// connection of its own (playback/record_search.h).
#include "api/export_guard.h"
#include "playback/record_search.h"
#include "trelvik/netsdk.h"

extern "C" {

NET_API int32_t NET_CALL NET_SearchRecordFile(const DeviceLoginInfo* login,
                                              const RecordSearchRequest* request,
                                              RecordFileInfo* entries, int32_t maxEntries,
                                              int32_t* total, int32_t flag) {
    // Only the login and the request are tested here. The entries, maxEntries and total arguments
    // are passed on as the caller gave them.
    if (login == nullptr || request == nullptr) return -1;
    return trelvik::GuardedCall("NET_SearchRecordFile", -1, [&] {
        // Both structs are copied before the exchange starts, so a host thread that reuses them
        // during the search cannot change it halfway.
        const DeviceLoginInfo loginCopy = *login;
        const RecordSearchRequest requestCopy = *request;
        return rtsp_access::SearchRecordFile(loginCopy, requestCopy, entries, maxEntries, total,
                                             flag);
    });
}

NET_API int32_t NET_CALL NET_SearchRecordStatus(const DeviceLoginInfo* login,
                                                const RecordSearchRequest* request,
                                                RecordDayStatus* days, int32_t maxDays) {
    // Failure is 0 in the two status exports, unlike the -1 of NET_SearchRecordFile, so callers
    // cannot share one test.
    if (login == nullptr || request == nullptr) return 0;
    return trelvik::GuardedCall("NET_SearchRecordStatus", 0, [&] {
        const DeviceLoginInfo loginCopy = *login;
        // Only the login is a copy. The request is passed by reference to the caller's struct,
        // which must stay unchanged until the call returns.
        return rtsp_access::SearchRecordStatus(loginCopy, *request, days, maxDays);
    });
}

NET_API int32_t NET_CALL NET_SearchRecordStatus2(const DeviceLoginInfo* login,
                                                 const RecordSearchRequest* request,
                                                 RecordDayStatus* days, int32_t maxDays) {
    if (login == nullptr || request == nullptr) return 0;
    return trelvik::GuardedCall("NET_SearchRecordStatus2", 0, [&] {
        const DeviceLoginInfo loginCopy = *login;
        // The null checks, the login copy and the failure value match NET_SearchRecordStatus; the
        // two differ only in the search function they call.
        return rtsp_access::SearchRecordStatus2(loginCopy, *request, days, maxDays);
    });
}

}  // extern "C"
