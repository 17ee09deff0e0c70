// Picture exports: search the device's pictures, fetch one into memory, download a list into
// files. Each call runs on a DeviceSession of its own, built from a copy of the login record.
#include "api/command_login.h"
#include "api/export_guard.h"
#include "command/device_session.h"
#include "command/pictures.h"
#include "trelvik/netsdk.h"

namespace {

// The exports below cast these structs to plain byte pointers, which switches off type checking. A
// struct whose size drifts from the command code's constant stops the build here; fields swapped
// without a change of size would still pass.
static_assert(sizeof(PictureQuery) == rtsp_access::kPictureQuerySize, "PictureQuery layout");
static_assert(sizeof(PictureRecord) == rtsp_access::kPictureRecordSize, "PictureRecord layout");
static_assert(sizeof(PictureInfo) == rtsp_access::kPictureInfoSize, "PictureInfo layout");

}  // namespace

extern "C" {

NET_API int32_t NET_CALL NET_SearchPicture(const DeviceLoginInfo* login, const PictureQuery* query,
                                           PictureRecord* records, int32_t capacity, int32_t* count,
                                           int32_t timeoutMs) {
    // Tested before the guard, so a refused call makes no session. Neither count nor capacity is
    // tested here; both go on as given.
    if (login == nullptr || query == nullptr || records == nullptr) return 0;
    return trelvik::GuardedCall("NET_SearchPicture", 0, [&] {
        // The session is local to the lambda and is destroyed on each way out of it, so two calls
        // share no connection state.
        rtsp_access::DeviceSession session = trelvik::CommandSession(login);
        // A negative time-out becomes 0. Cast directly to uint32_t, -1 would turn into 4294967295
        // ms, a wait of about 49 days.
        return rtsp_access::SearchPictures(session, reinterpret_cast<const uint8_t*>(query),
                                           reinterpret_cast<uint8_t*>(records), capacity, count,
                                           static_cast<uint32_t>(timeoutMs < 0 ? 0 : timeoutMs));
    });
}

NET_API int32_t NET_CALL NET_GetPictureData(const DeviceLoginInfo* login,
                                            const PictureRecord* record, PictureInfo* info,
                                            uint8_t* data) {
    // All four pointers are required, so the call cannot be used to ask for the PictureInfo alone.
    if (login == nullptr || record == nullptr || info == nullptr || data == nullptr) return 0;
    return trelvik::GuardedCall("NET_GetPictureData", 0, [&] {
        rtsp_access::DeviceSession session = trelvik::CommandSession(login);
        return rtsp_access::GetPictureData(session, reinterpret_cast<const uint8_t*>(record),
                                           reinterpret_cast<uint8_t*>(info), data);
    });
}

NET_API int32_t NET_CALL NET_SavePictureFile(const DeviceLoginInfo* login,
                                             const PictureRecord* records, int32_t count,
                                             const char* const* fileNames) {
    if (login == nullptr || records == nullptr || fileNames == nullptr) return 0;
    return trelvik::GuardedCall("NET_SavePictureFile", 0, [&] {
        rtsp_access::DeviceSession session = trelvik::CommandSession(login);
        // As bytes the array has lost its element type, and count is the only thing that tells its
        // length. Record i starts at i * kPictureRecordSize, which the size assertion above
        // guarantees.
        return rtsp_access::SavePictureFiles(session, reinterpret_cast<const uint8_t*>(records),
                                             count, fileNames);
    });
}

}  // extern "C"
