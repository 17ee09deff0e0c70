// Exports whose subsystems are not built yet. Each returns its documented failure value and
// touches nothing; each moves to its subsystem's export file when that subsystem lands.
#include "trelvik/netsdk.h"

extern "C" {

// ---- pictures ----
NET_API int32_t NET_CALL NET_SearchPicture(const DeviceLoginInfo*, const PictureQuery*,
                                           PictureRecord*, int32_t, int32_t*, int32_t) {
    return 0;
}
NET_API int32_t NET_CALL NET_GetPictureData(const DeviceLoginInfo*, const PictureRecord*,
                                            PictureInfo*, uint8_t*) {
    return 0;
}
NET_API int32_t NET_CALL NET_SavePictureFile(const DeviceLoginInfo*, const PictureRecord*, int32_t,
                                             const char* const*) {
    return 0;
}

// ---- face libraries ----
NET_API int32_t NET_CALL NET_GetFaceLibList(const DeviceLoginInfo*, FaceLibEntry*, int32_t,
                                            int32_t*) {
    // Neither the entry array nor the int32_t behind the last pointer is written, so a caller that
    // reads them after this 0 sees whatever it stored there before the call.
    return 0;
}
// The login is not looked at and no connection is made: a null pointer and a valid login record
// give the same 0.
NET_API int32_t NET_CALL NET_AddFaceLib(const DeviceLoginInfo*, const FaceLibRecord*, int32_t) {
    return 0;
}
NET_API int32_t NET_CALL NET_DelFaceLib(const DeviceLoginInfo*, const FaceLibRecord*, int32_t) {
    return 0;
}
NET_API int32_t NET_CALL NET_GetFaceListFromLib(const DeviceLoginInfo*, const FaceLibRecord*,
                                                FaceListEntry*, int32_t, int32_t*) {
    return 0;
}
NET_API int32_t NET_CALL NET_GetFacePicFromLib(const DeviceLoginInfo*, const FaceId*,
                                               const FaceLibRecord*, uint8_t*, int32_t, int32_t*) {
    // The byte buffer stays as the caller passed it, so it must not be read as picture data after
    // this 0.
    return 0;
}
NET_API int32_t NET_CALL NET_ExtraFacePic(const DeviceLoginInfo*, const uint8_t*, FaceInfo*,
                                          uint8_t*, uint8_t*, int32_t) {
    // FaceInfo and both writable byte buffers keep their old contents. A caller that hands them on
    // to NET_AddFacePic2Lib has to test this result first.
    return 0;
}
NET_API int32_t NET_CALL NET_AddFacePic2Lib(const DeviceLoginInfo*, const FaceLibRecord*,
                                            const FaceInfo*, const uint8_t*, const uint8_t*) {
    return 0;
}
NET_API int32_t NET_CALL NET_DelFacePicFromLib(const DeviceLoginInfo*, const FaceId*,
                                               const FaceLibRecord*) {
    // This 0 does not tell whether the face exists, because the FaceId is not looked up.
    return 0;
}
NET_API int32_t NET_CALL NET_SearchFacePicture(const DeviceLoginInfo*, const FaceSearchQuery*,
                                               const uint8_t*, FacePicRecord*, int32_t, int32_t*,
                                               int32_t) {
    // Returns at once whatever the arguments are; the trailing int32_t has no effect on how long
    // the call takes.
    return 0;
}
NET_API int32_t NET_CALL NET_SaveFacePictureFile(const DeviceLoginInfo*, const FacePicRecord*,
                                                 int32_t, const char* const*, const char* const*) {
    // No file is created, and neither string array is read, so null arrays give 0 as well.
    return 0;
}
NET_API int32_t NET_CALL NET_ExtraFacePic2(const DeviceLoginInfo*, const uint8_t*,
                                           FaceExtractResult*) {
    return 0;
}
NET_API int32_t NET_CALL NET_AddFacePic2Lib2(const DeviceLoginInfo*, const FaceAddRecord2*,
                                             const uint8_t*) {
    return 0;
}
// C linkage allows one function per name, so a variant that takes FaceAddRecord3 instead of
// FaceAddRecord2 needs an export name of its own and cannot be an overload.
NET_API int32_t NET_CALL NET_AddFacePic2LibNew2(const DeviceLoginInfo*, const FaceAddRecord3*,
                                                const uint8_t*) {
    return 0;
}

}  // extern "C"
