// Face-library exports: libraries, their faces, face pictures, extraction, search and download.
// Each call runs on a DeviceSession of its own, built from a copy of the login record; the
// records pass through as their bytes.
#include <algorithm>

#include "api/command_login.h"
#include "api/export_guard.h"
#include "command/device_session.h"
#include "command/face_library.h"
#include "trelvik/netsdk.h"

namespace {

namespace cmd = rtsp_access::cmd;

static_assert(sizeof(FaceLibRecord) == rtsp_access::kFaceLibRecordSize, "FaceLibRecord");
static_assert(sizeof(FaceLibEntry) == rtsp_access::kFaceLibEntrySize, "FaceLibEntry");
static_assert(sizeof(FaceListEntry) == rtsp_access::kFaceListEntrySize, "FaceListEntry");
static_assert(sizeof(FaceId) == rtsp_access::kFaceIdSize, "FaceId");
static_assert(sizeof(FaceInfo) == rtsp_access::kFaceInfoSize, "FaceInfo");
static_assert(sizeof(FaceSearchQuery) == rtsp_access::kFaceSearchQuerySize, "FaceSearchQuery");
static_assert(sizeof(FacePicRecord) == rtsp_access::kFacePictureRecordSize, "FacePicRecord");
static_assert(sizeof(FaceAddRecord2) == rtsp_access::kFaceAdd2Size, "FaceAddRecord2");
static_assert(sizeof(FaceAddRecord3) == rtsp_access::kFaceAdd3Size, "FaceAddRecord3");
static_assert(sizeof(FaceExtractResult) == rtsp_access::kFaceExtractDataReplySize,
              "FaceExtractResult");
static_assert(NET_FACE_SAVED_PICTURE1 == rtsp_access::kFaceSavedPicture1 &&
                  NET_FACE_SAVED_PICTURE2 == rtsp_access::kFaceSavedPicture2 &&
                  NET_FACE_NO_PICTURE2 == rtsp_access::kFaceSavedNoPicture2 &&
                  NET_FACE_DOWNLOAD_FAILED == rtsp_access::kFaceSavedFailed,
              "face save bits");

// The two overloads keep constness: input records stay read-only, output records become writable
// bytes. A null pointer stays null through the cast, so an omitted record reaches the exchange as
// null.
const uint8_t* Bytes(const void* record) { return static_cast<const uint8_t*>(record); }
uint8_t* Bytes(void* record) { return static_cast<uint8_t*>(record); }

// Runs one face exchange on a fresh session of the login; 0 for a null login.
template <class Exchange>
int32_t FaceCall(const char* name, const DeviceLoginInfo* login, Exchange&& exchange) {
    // Checked here because CommandSession copies from the pointer without a test. The other
    // pointers and counts of an export are passed on to its exchange unchecked.
    if (login == nullptr) return 0;
    return trelvik::GuardedCall(name, 0, [&] {
        // The session lives inside the guarded body, so an exception from building it or from the
        // exchange ends as a result of 0. It is destroyed before the export returns, and no
        // connection state carries over from one face call to the next.
        rtsp_access::DeviceSession session = trelvik::CommandSession(login);
        return exchange(session);
    });
}

}  // namespace

extern "C" {

NET_API int32_t NET_CALL NET_GetFaceLibList(const DeviceLoginInfo* login, FaceLibEntry* entries,
                                            int32_t capacity, int32_t* count) {
    // The lambda may capture the arguments by reference because FaceCall runs it before returning.
    // The same holds for the exports below.
    return FaceCall("NET_GetFaceLibList", login, [&](rtsp_access::DeviceSession& s) {
        // The entries go over as bytes while capacity keeps the caller's value; it is not
        // converted to a byte count here.
        return rtsp_access::ListFaceLibraries(s, Bytes(entries), capacity, count);
    });
}

NET_API int32_t NET_CALL NET_AddFaceLib(const DeviceLoginInfo* login,
                                        const FaceLibRecord* libraries, int32_t count) {
    return FaceCall("NET_AddFaceLib", login, [&](rtsp_access::DeviceSession& s) {
        // Adding and deleting share ChangeFaceLibraries and the same record array; the command
        // constant alone decides which of the two happens.
        return rtsp_access::ChangeFaceLibraries(s, cmd::kFaceLibAdd, Bytes(libraries), count);
    });
}

NET_API int32_t NET_CALL NET_DelFaceLib(const DeviceLoginInfo* login,
                                        const FaceLibRecord* libraries, int32_t count) {
    return FaceCall("NET_DelFaceLib", login, [&](rtsp_access::DeviceSession& s) {
        // Deletion takes full FaceLibRecord elements, as adding does, so the caller passes an
        // array of that stride and not a list of bare ids.
        return rtsp_access::ChangeFaceLibraries(s, cmd::kFaceLibDelete, Bytes(libraries), count);
    });
}

NET_API int32_t NET_CALL NET_GetFaceListFromLib(const DeviceLoginInfo* login,
                                                const FaceLibRecord* library,
                                                FaceListEntry* entries, int32_t capacity,
                                                int32_t* count) {
    return FaceCall("NET_GetFaceListFromLib", login, [&](rtsp_access::DeviceSession& s) {
        // The library record selects what is listed and is input only; the faces go to entries and
        // their number to count.
        return rtsp_access::ListFaces(s, Bytes(library), Bytes(entries), capacity, count);
    });
}

NET_API int32_t NET_CALL NET_GetFacePicFromLib(const DeviceLoginInfo* login, const FaceId* face,
                                               const FaceLibRecord* library, uint8_t* picture,
                                               int32_t capacity, int32_t* length) {
    return FaceCall("NET_GetFacePicFromLib", login, [&](rtsp_access::DeviceSession& s) {
        // The face comes before the library here and in DeleteFace. Both arguments are plain byte
        // pointers after Bytes(), so the compiler would not notice if they were swapped.
        return rtsp_access::GetFacePicture(s, Bytes(face), Bytes(library), picture, capacity,
                                           length);
    });
}

NET_API int32_t NET_CALL NET_ExtraFacePic(const DeviceLoginInfo* login, const uint8_t* request,
                                          FaceInfo* info, uint8_t* picture1, uint8_t* picture2,
                                          int32_t capacity) {
    return FaceCall("NET_ExtraFacePic", login, [&](rtsp_access::DeviceSession& s) {
        // The request is already a byte pointer and is passed as it is. One capacity is given for
        // both picture buffers, so it has to hold for the smaller of the two.
        return rtsp_access::ExtractFacePictures(s, request, Bytes(info), picture1, picture2,
                                                capacity);
    });
}

NET_API int32_t NET_CALL NET_AddFacePic2Lib(const DeviceLoginInfo* login,
                                            const FaceLibRecord* library, const FaceInfo* info,
                                            const uint8_t* picture1, const uint8_t* picture2) {
    return FaceCall("NET_AddFacePic2Lib", login, [&](rtsp_access::DeviceSession& s) {
        // No picture length is passed beside the two pointers, so the FaceInfo record is the one
        // argument that can describe them.
        return rtsp_access::AddFace(s, Bytes(library), Bytes(info), picture1, picture2);
    });
}

NET_API int32_t NET_CALL NET_DelFacePicFromLib(const DeviceLoginInfo* login, const FaceId* face,
                                               const FaceLibRecord* library) {
    return FaceCall("NET_DelFacePicFromLib", login, [&](rtsp_access::DeviceSession& s) {
        // Same argument order as GetFacePicture: face first, then library.
        return rtsp_access::DeleteFace(s, Bytes(face), Bytes(library));
    });
}

NET_API int32_t NET_CALL NET_SearchFacePicture(const DeviceLoginInfo* login,
                                               const FaceSearchQuery* query,
                                               const uint8_t* queryData, FacePicRecord* records,
                                               int32_t capacity, int32_t* count,
                                               int32_t timeoutMs) {
    return FaceCall("NET_SearchFacePicture", login, [&](rtsp_access::DeviceSession& s) {
        // A negative timeout becomes 0 before the cast. Without that, -1 would turn into
        // 4294967295 ms, a wait of about 49 days; 5000 stays 5000.
        return rtsp_access::SearchFacePictures(
            s, Bytes(query), queryData, Bytes(records), capacity, count,
            static_cast<uint32_t>(timeoutMs < 0 ? 0 : timeoutMs));
    });
}

NET_API int32_t NET_CALL NET_SaveFacePictureFile(const DeviceLoginInfo* login,
                                                 const FacePicRecord* records, int32_t count,
                                                 const char* const* picture1Names,
                                                 const char* const* picture2Names) {
    return FaceCall("NET_SaveFacePictureFile", login, [&](rtsp_access::DeviceSession& s) {
        return rtsp_access::SaveFacePictures(s, Bytes(records), count, picture1Names, picture2Names,
                                             nullptr);
    });
}

NET_API int32_t NET_CALL NET_SaveFacePictureFileEx(const DeviceLoginInfo* login,
                                                   const FacePicRecord* records, int32_t count,
                                                   const char* const* picture1Names,
                                                   const char* const* picture2Names,
                                                   int32_t* results) {
    // A null login fails before the session: every record is then one never reached.
    if (results != nullptr && count > 0) std::fill_n(results, count, NET_FACE_DOWNLOAD_FAILED);
    return FaceCall("NET_SaveFacePictureFileEx", login, [&](rtsp_access::DeviceSession& s) {
        return rtsp_access::SaveFacePictures(s, Bytes(records), count, picture1Names, picture2Names,
                                             results);
    });
}

NET_API int32_t NET_CALL NET_ExtraFacePic2(const DeviceLoginInfo* login, const uint8_t* request,
                                           FaceExtractResult* result) {
    return FaceCall("NET_ExtraFacePic2", login, [&](rtsp_access::DeviceSession& s) {
        // Unlike NET_ExtraFacePic this takes no capacity: the result is one FaceExtractResult,
        // whose size the assertion above ties to the reply size.
        return rtsp_access::ExtractFaceData(s, request, Bytes(result));
    });
}

NET_API int32_t NET_CALL NET_AddFacePic2Lib2(const DeviceLoginInfo* login,
                                             const FaceAddRecord2* record, const uint8_t* data) {
    return FaceCall("NET_AddFacePic2Lib2", login, [&](rtsp_access::DeviceSession& s) {
        // The size and the length offset tell the shared AddFaceWithRecord which record layout it
        // has. The two must come from the same layout, since the bytes themselves no longer carry
        // a type.
        return rtsp_access::AddFaceWithRecord(s, Bytes(record), rtsp_access::kFaceAdd2Size,
                                              rtsp_access::kFaceAdd2LengthOffset, data);
    });
}

NET_API int32_t NET_CALL NET_AddFacePic2LibNew2(const DeviceLoginInfo* login,
                                                const FaceAddRecord3* record, const uint8_t* data) {
    return FaceCall("NET_AddFacePic2LibNew2", login, [&](rtsp_access::DeviceSession& s) {
        // The same exchange as NET_AddFacePic2Lib2 with the constants of FaceAddRecord3; size and
        // offset change together.
        return rtsp_access::AddFaceWithRecord(s, Bytes(record), rtsp_access::kFaceAdd3Size,
                                              rtsp_access::kFaceAdd3LengthOffset, data);
    });
}

}  // extern "C"
