// Exports that go through the thirteen AccessImp operations: they work on live and playback
// handles alike. No handle (0, -1, stopped, never issued) gives the failure value.
#include "api/export_guard.h"
#include "api/handle_table.h"
#include "session/access_imp.h"
#include "trelvik/netsdk.h"

namespace {

using rtsp_access::AccessImp;

// Runs `slot` on the handle's object; 1 when the slot gave 0, else 0.
template <class Slot>
int32_t CallSlot(const char* name, int32_t handle, Slot&& slot) {
    return trelvik::GuardedCall(name, 0, [&] {
        // Holding the shared_ptr for the whole call keeps the object alive if another thread
        // removes the handle while the slot runs.
        std::shared_ptr<AccessImp> object = trelvik::Handles().Find(handle);
        if (!object) return 0;
        // Turns the slot's convention into the export's. Only 0 is success, so a positive result
        // gives 0 just as -1 does; the playback control exports differ and accept any result from
        // 0 up.
        return slot(*object) == 0 ? 1 : 0;
    });
}

// For slots without a result. A missing handle is passed over silently, so the host cannot learn
// from these exports whether the call reached an object.
template <class Slot>
void CallVoidSlot(const char* name, int32_t handle, Slot&& slot) {
    trelvik::GuardedVoidCall(name, [&] {
        std::shared_ptr<AccessImp> object = trelvik::Handles().Find(handle);
        if (object) slot(*object);
    });
}

}  // namespace

extern "C" {

NET_API int32_t NET_CALL NET_ClientSetWnd(int32_t handle, int32_t window) {
    // Capturing by reference is enough here and below, because CallSlot runs the slot before it
    // returns and the arguments are still in scope.
    return CallSlot("NET_ClientSetWnd", handle, [&](AccessImp& o) { return o.SetWindow(window); });
}

NET_API int32_t NET_CALL NET_ClientRefreshWnd(int32_t handle) {
    return CallSlot("NET_ClientRefreshWnd", handle, [](AccessImp& o) { return o.RefreshWindow(); });
}

NET_API int32_t NET_CALL NET_ClientPlayAudio(int32_t handle) {
    return CallSlot("NET_ClientPlayAudio", handle, [](AccessImp& o) { return o.PlayAudio(); });
}

NET_API int32_t NET_CALL NET_ClientStopAudio(int32_t handle) {
    return CallSlot("NET_ClientStopAudio", handle, [](AccessImp& o) { return o.StopAudio(); });
}

// Despite its name, the last argument is not dropped: it goes on to CapturePicture, so its value
// still matters to the object behind the handle.
NET_API int32_t NET_CALL NET_ClientCapturePicture(int32_t handle, const char* path,
                                                  int32_t unused) {
    return CallSlot("NET_ClientCapturePicture", handle,
                    [&](AccessImp& o) { return o.CapturePicture(path, unused); });
}

NET_API int32_t NET_CALL NET_ClientStartRecord(int32_t handle, const char* path,
                                               int32_t recordType) {
    return CallSlot("NET_ClientStartRecord", handle,
                    [&](AccessImp& o) { return o.StartRecord(path, recordType); });
}

NET_API int32_t NET_CALL NET_ClientStopRecord(int32_t handle) {
    // 1 whenever the handle exists: the slot's result is not passed on.
    return CallSlot("NET_ClientStopRecord", handle, [](AccessImp& o) {
        o.StopRecord();
        // This fixed 0 is what CallSlot turns into 1. Returning the slot's own result instead
        // would change what hosts see when a recording fails to stop.
        return 0;
    });
}

NET_API void NET_CALL NET_SetDrawCallback(int32_t handle, DrawCallback callback) {
    CallVoidSlot("NET_SetDrawCallback", handle, [&](AccessImp& o) { o.SetDrawCallback(callback); });
}

// The rectangle is passed as the caller's pointer, without a copy or a null test at this level.
NET_API void NET_CALL NET_ShowRect(int32_t handle, const NetRect* rect) {
    CallVoidSlot("NET_ShowRect", handle, [&](AccessImp& o) { o.ShowRect(rect); });
}

// The user value is 32 bits wide, so a 64-bit host cannot carry a pointer in it; an index into a
// table of its own fits.
NET_API void NET_CALL NET_SetDecodeCallback(int32_t handle, DecodeCallback callback,
                                            uint32_t user) {
    CallVoidSlot("NET_SetDecodeCallback", handle,
                 [&](AccessImp& o) { o.SetDecodeCallback(callback, user); });
}

}  // extern "C"
