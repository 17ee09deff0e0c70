// Two-way talk exports: a talk runs on a live handle (NET_TalkGetHandle makes one that is never
// started); NET_ClientStop of the handle also ends its talk.
#include <memory>

#include "api/export_guard.h"
#include "api/handle_table.h"
#include "session/rtsp_access_imp.h"
#include "session/talk_session.h"
#include "trelvik/netsdk.h"

namespace {

std::shared_ptr<rtsp_access::RtspAccessImp> FindTalkHandle(int32_t handle) {
    return trelvik::Handles().FindAs<rtsp_access::RtspAccessImp>(handle);
}

}  // namespace

extern "C" {

// 0 is the start's success value, so no handle (0, -1, stale, forged) gives -1.
NET_API int32_t NET_CALL NET_ClientStartTalk(int32_t handle) {
    return trelvik::GuardedCall("NET_ClientStartTalk", rtsp_access::kTalkStartFailed, [&] {
        std::shared_ptr<rtsp_access::RtspAccessImp> live = FindTalkHandle(handle);
        return live ? live->Talk().Start() : rtsp_access::kTalkStartFailed;
    });
}

NET_API void NET_CALL NET_ClientStopTalk(int32_t handle) {
    trelvik::GuardedVoidCall("NET_ClientStopTalk", [&] {
        if (std::shared_ptr<rtsp_access::RtspAccessImp> live = FindTalkHandle(handle))
            live->Talk().Stop();
    });
}

}  // extern "C"
