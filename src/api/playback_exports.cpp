// Playback and download exports: playback handles (PlaybackAccessImp) are made, controlled and
// stopped here; the slot exports that reach them through AccessImp are in slot_exports.cpp.
#include <memory>

#include "api/export_guard.h"
#include "api/handle_table.h"
#include "api/playback_failure.h"
#include "api/reaper.h"
#include "session/callback_scope.h"
#include "session/playback_access_imp.h"
#include "trelvik/netsdk.h"

namespace {

using rtsp_access::PlaybackAccessImp;

// The shared_ptr keeps the object alive for the length of the caller's work, even if another
// thread stops the handle meanwhile. Null means that there is no such playback handle, and callers
// must test for it.
std::shared_ptr<PlaybackAccessImp> FindPlayback(int32_t handle) {
    return trelvik::Handles().FindAs<PlaybackAccessImp>(handle);
}

// Registers a playback handle and runs start on it; the handle, or -1 (nothing left behind).
template <class Start>
int32_t MakePlayback(const DeviceLoginInfo& login, const RecordFileInfo& record, Start&& start) {
    auto playback = std::make_shared<PlaybackAccessImp>(login, record);
    // The object is in the handle table before start runs, so other threads can already find it,
    // and a failed start has to take it out again.
    const int32_t handle = trelvik::Handles().Add(playback);
    if (handle <= 0) return -1;
    // Only 0 counts as started. On failure the handle goes first so that no new call can reach the
    // object, then the host's callbacks are turned off, and only then is the object stopped.
    if (start(*playback) != 0) {
        trelvik::Handles().Remove(handle);
        playback->TurnOffHostCallbacks();
        playback->Stop();
        return -1;
    }
    return handle;
}

void StopPlayback(int32_t handle) {
    // Remove works on the table shared with live handles. This typed lookup comes first so that a
    // live handle passed to a playback stop by mistake is left in place.
    if (!FindPlayback(handle)) return;
    auto playback = std::dynamic_pointer_cast<PlaybackAccessImp>(trelvik::Handles().Remove(handle));
    // Two threads can both pass the lookup above. The one that comes second to Remove gets nothing
    // and leaves, so Stop runs once per handle.
    if (!playback) return;
    // Needed before both branches: on the reaper path the export returns while Stop may still be
    // running.
    playback->TurnOffHostCallbacks();
    if (rtsp_access::CallbackScope::Inside(handle)) {
        // Called from inside one of the handle's callbacks, on its worker: the joining stop
        // runs on the reaper's thread.
        trelvik::Reapers().Finish([playback] { playback->Stop(); });
        // The job captured the shared_ptr by value, so the object outlives this return until its
        // Stop has run.
        return;
    }
    playback->Stop();
}

template <class Control>
int32_t ControlPlayback(const char* name, int32_t handle, Control&& control) {
    return trelvik::GuardedCall(name, 0, [&] {
        std::shared_ptr<PlaybackAccessImp> playback = FindPlayback(handle);
        // Any result of 0 or more becomes 1, so 0 and 5 both give 1 while -1 gives 0. Without a
        // playback object, control is not run and the result is 0.
        return playback && control(*playback) >= 0 ? 1 : 0;
    });
}

}  // namespace

namespace trelvik {

bool PlaybackLastFailure(int32_t handle, int32_t* reason) {
    std::shared_ptr<PlaybackAccessImp> playback = FindPlayback(handle);
    if (!playback) return false;
    *reason = playback->LastFailure();
    return true;
}

}  // namespace trelvik

extern "C" {

NET_API int32_t NET_CALL NET_PlayBackStart(const DeviceLoginInfo* login,
                                           const RecordFileInfo* record, int32_t /*unused*/) {
    // Failure is -1 here but 0 in the control exports below, since a start returns a handle and
    // they return a flag.
    if (login == nullptr || record == nullptr) return -1;
    return trelvik::GuardedCall("NET_PlayBackStart", -1, [&] {
        return MakePlayback(*login, *record,
                            [](PlaybackAccessImp& p) { return p.StartPlayback(); });
    });
}

NET_API void NET_CALL NET_PlayBackStop(int32_t handle) {
    trelvik::GuardedVoidCall("NET_PlayBackStop", [&] { StopPlayback(handle); });
}

NET_API int32_t NET_CALL NET_PlayBackPause(int32_t handle, int32_t pause) {
    return ControlPlayback("NET_PlayBackPause", handle,
                           [pause](PlaybackAccessImp& p) { return p.Pause(pause); });
}

NET_API int32_t NET_CALL NET_PlayBackSpeed(int32_t handle, int32_t speed) {
    return ControlPlayback("NET_PlayBackSpeed", handle,
                           [speed](PlaybackAccessImp& p) { return p.Speed(speed); });
}

NET_API int32_t NET_CALL NET_PlayBackSeek(int32_t handle, int32_t position) {
    return ControlPlayback("NET_PlayBackSeek", handle,
                           [position](PlaybackAccessImp& p) { return p.Seek(position); });
}

NET_API int32_t NET_CALL NET_PlayBackByFrame(int32_t handle) {
    return ControlPlayback("NET_PlayBackByFrame", handle,
                           [](PlaybackAccessImp& p) { return p.OneByOne(); });
}

NET_API int32_t NET_CALL NET_DownloadRecordFileStart(const DeviceLoginInfo* login,
                                                     const RecordFileInfo* record,
                                                     const char* path) {
    if (login == nullptr || record == nullptr || path == nullptr) return -1;
    return trelvik::GuardedCall("NET_DownloadRecordFileStart", -1, [&] {
        return MakePlayback(*login, *record,
                            [path](PlaybackAccessImp& p) { return p.StartDownload(path); });
    });
}

// Shares StopPlayback with NET_PlayBackStop, so either export ends a playback or a download.
NET_API void NET_CALL NET_DownloadRecordFileStop(int32_t handle) {
    trelvik::GuardedVoidCall("NET_DownloadRecordFileStop", [&] { StopPlayback(handle); });
}

}  // extern "C"
