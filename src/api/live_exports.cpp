// Live client exports: live handles (RtspAccessImp) are made, stopped and queried here; the
// slot exports that reach them through AccessImp are in slot_exports.cpp.
#include <cstring>
#include <memory>
#include <vector>

#include "api/export_guard.h"
#include "api/handle_table.h"
#include "api/last_error.h"
#include "api/playback_failure.h"
#include "api/reaper.h"
#include "live/orv_rtsp_client.h"
#include "platform/host_lookup.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "rtsp/authenticator.h"
#include "rtsp/tls_session.h"
#include "rtsp/url.h"
#include "session/callback_scope.h"
#include "session/rtsp_access_imp.h"
#include "trelvik/netsdk.h"

namespace {

using rtsp_access::RtspAccessImp;

// Null also for a handle of another kind. The returned pointer keeps the object alive for the
// whole export, even if another thread stops the handle meanwhile.
std::shared_ptr<RtspAccessImp> FindLive(int32_t handle) {
    return trelvik::Handles().FindAs<RtspAccessImp>(handle);
}

// A live handle registered in the table, not started.
std::shared_ptr<RtspAccessImp> MakeLive(const DeviceLoginInfo& login, int32_t* handle) {
    DeviceLoginInfo copy;
    std::memcpy(&copy, &login, sizeof copy);
    auto live = std::make_shared<RtspAccessImp>(copy);
    *handle = trelvik::Handles().Add(live);
    // When Add refuses, the table holds no reference and the new object is destroyed on return.
    return *handle > 0 ? live : nullptr;
}

// Registers and starts a live handle; the handle, or -1 with the thread's last error set.
template <class StartOperation>
int32_t StartLive(const DeviceLoginInfo& login, StreamCallback callback, StartOperation start) {
    int32_t handle = 0;
    std::shared_ptr<RtspAccessImp> live = MakeLive(login, &handle);
    if (!live) {
        trelvik::SetLastError(NET_ERR_NO_RESOURCES);
        return -1;
    }
    // Set before the start, so the callback is in place when the first data can arrive.
    live->SetStreamCallback(callback);
    if (start(*live) != 0) {
        // The reason is read before Stop runs. The handle then leaves the table first, so no other
        // export can find the object while it is being stopped.
        trelvik::SetLastError(live->LastFailure());
        trelvik::Handles().Remove(handle);
        live->Stop();
        return -1;
    }
    trelvik::SetLastError(NET_ERR_NONE);
    return handle;
}

// Copies text into a fixed field; false when it does not fit with its NUL.
template <size_t N>
bool CopyField(char (&field)[N], const std::string& text) {
    // Equal length is refused too, since the NUL needs a byte: a 16-byte field takes at most 15
    // characters. On false the field keeps its old content.
    if (text.size() >= N) return false;
    // Clears the whole field, which supplies the NUL and leaves no tail of a longer earlier text.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size());
    return true;
}

std::string FieldString(const char* field, size_t width) {
    return std::string(field, strnlen(field, width));
}

// A user name or password with a control character in it would end a request's header line:
// such a login fails the start as a refused login does, before anything is sent.
bool LoginUsable(const std::string& user, const std::string& password) {
    if (rtsp::Authenticator::CredentialsUsable(user, password)) return true;
    trelvik::SetLastError(NET_ERR_UNAUTHORIZED);
    return false;
}

int32_t StartUrl(const char* url, const DeviceLoginInfo* login, StreamCallback callback,
                 const NetUrlOptions* options) {
    rtsp::RtspUrl parsed;
    if (url == nullptr) {
        trelvik::SetLastError(NET_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (!rtsp::ParseRtspUrl(url, &parsed)) {
        trelvik::SetLastError(NET_ERR_BAD_ADDRESS);
        return -1;
    }
    // The name is looked up once here (IPv6 and IPv4), bounded by the wait time; each
    // connection attempt looks it up again off its event loop.
    platform::HostLookup lookup(parsed.host, parsed.port);
    std::vector<platform::SocketAddress> addresses;
    if (!lookup.wait(static_cast<int>(platform::GlobalSettings().waitTime.load()) * 1000)) {
        trelvik::SetLastError(NET_ERR_TIMEOUT);
        return -1;
    }
    if (lookup.result(&addresses) != 0 || addresses.empty()) {
        trelvik::SetLastError(NET_ERR_BAD_ADDRESS);
        return -1;
    }
    DeviceLoginInfo copy;
    std::memset(&copy, 0, sizeof copy);
    if (login != nullptr) std::memcpy(&copy, login, sizeof copy);
    // The record's host (what the command port would use) is the first address the name gave.
    CopyField(copy.host, addresses.front().hostText());
    copy.port = parsed.port;
    std::string user = FieldString(copy.user, sizeof copy.user);
    std::string password = FieldString(copy.password, sizeof copy.password);
    if (!parsed.user.empty()) {
        user = parsed.user;
        password = parsed.password;
        if (!CopyField(copy.user, user)) copy.user[0] = '\0';
        if (!CopyField(copy.password, password)) copy.password[0] = '\0';
    }
    if (!LoginUsable(user, password)) return -1;
    std::string fingerprint;
    if (options != nullptr) {
        fingerprint = FieldString(options->tlsFingerprint, sizeof options->tlsFingerprint);
        if (!fingerprint.empty() && rtsp::NormalizeFingerprint(fingerprint).empty()) {
            trelvik::SetLastError(NET_ERR_BAD_ARGUMENT);
            return -1;
        }
    }
    const std::string wireUrl = rtsp::StripCredentials(url);
    // The HTTP queries go to every address the name gave in turn (IPv6 or IPv4), with the URL's
    // host as their Host line (RFC 3986 brackets around an IPv6 address) and its credentials.
    const std::string hostHeader = parsed.ipv6 ? "[" + parsed.host + "]" : parsed.host;
    return StartLive(copy, callback, [&](RtspAccessImp& live) {
        live.SetTlsFingerprint(fingerprint);
        live.Control().AimAt(hostHeader, addresses);
        return live.StartUrl(wireUrl, user, password);
    });
}

}  // namespace

extern "C" {

NET_API int32_t NET_CALL NET_ClientStart(const DeviceLoginInfo* login, StreamCallback callback) {
    if (login == nullptr) {
        trelvik::SetLastError(NET_ERR_BAD_ARGUMENT);
        return 0;
    }
    return trelvik::GuardedCall("NET_ClientStart", -1, [&] {
        if (!LoginUsable(FieldString(login->user, sizeof login->user),
                         FieldString(login->password, sizeof login->password)))
            return -1;
        // A device start takes every transport but 1 as UDP; 2 (the HTTP tunnel) is for URLs.
        DeviceLoginInfo device;
        std::memcpy(&device, login, sizeof device);
        if (device.transport == rtsp_access::kTransportHttpTunnel) device.transport = 0;
        return StartLive(device, callback, [](RtspAccessImp& live) { return live.Start(); });
    });
}

NET_API int32_t NET_CALL NET_ClientStartUrl(const char* url, const DeviceLoginInfo* login,
                                            StreamCallback callback) {
    return trelvik::GuardedCall("NET_ClientStartUrl", -1,
                                [&] { return StartUrl(url, login, callback, nullptr); });
}

NET_API int32_t NET_CALL NET_ClientStartUrlEx(const char* url, const DeviceLoginInfo* login,
                                              StreamCallback callback,
                                              const NetUrlOptions* options) {
    return trelvik::GuardedCall("NET_ClientStartUrlEx", -1,
                                [&] { return StartUrl(url, login, callback, options); });
}

NET_API int32_t NET_CALL NET_GetClientLastError(int32_t handle) {
    return trelvik::GuardedCall("NET_GetClientLastError", int32_t{NET_ERR_NO_HANDLE}, [&] {
        if (std::shared_ptr<RtspAccessImp> live = FindLive(handle)) {
            // A talk handle is never started, so its link has no failure: the talk's reason.
            const int32_t link = live->LastFailure();
            return link != NET_ERR_NONE ? link : live->Talk().LastFailure();
        }
        int32_t reason = NET_ERR_NO_HANDLE;
        trelvik::PlaybackLastFailure(handle, &reason);
        return reason;
    });
}

NET_API int32_t NET_CALL NET_ClientStop(int32_t handle) {
    return trelvik::GuardedCall("NET_ClientStop", 0, [&] {
        // The kind is checked before Remove, so a handle of another kind is refused and stays in
        // the table.
        if (!FindLive(handle)) return 0;
        std::shared_ptr<rtsp_access::AccessImp> object = trelvik::Handles().Remove(handle);
        auto live = std::dynamic_pointer_cast<RtspAccessImp>(object);
        // Two threads may both pass the check above, but Remove gives the object to one of them.
        // The other gets null here and returns 0, so Stop is not run twice.
        if (!live) return 0;
        // Turned off before either way of stopping, including the deferred one.
        live->TurnOffHostCallbacks();
        if (rtsp_access::CallbackScope::Inside(handle)) {
            // Called from inside one of the handle's callbacks, on one of its own threads:
            // finished (joined, freed) on the reaper's thread.
            trelvik::Reapers().Finish([live] { live->Stop(); });
            // The handle is already out of the table, though the stop itself may still be pending.
            return 1;
        }
        live->Stop();
        return 1;
    });
}

NET_API int32_t NET_CALL NET_GetClientLinkState(int32_t handle) {
    // No handle is -1, never 0: 0 would read as LINK_STATE_CONNECTED.
    return trelvik::GuardedCall("NET_GetClientLinkState", int32_t{LINK_STATE_NO_HANDLE}, [&] {
        std::shared_ptr<RtspAccessImp> live = FindLive(handle);
        return live ? live->LinkState() : int32_t{LINK_STATE_NO_HANDLE};
    });
}

NET_API int32_t NET_CALL NET_GetBitStreamInfo(int32_t handle, int32_t* kbitPerSecond,
                                              int32_t* framesPerSecond) {
    return trelvik::GuardedCall("NET_GetBitStreamInfo", 0, [&] {
        std::shared_ptr<RtspAccessImp> live = FindLive(handle);
        return live ? live->GetBitStreamInfo(kbitPerSecond, framesPerSecond) : 0;
    });
}

NET_API int32_t NET_CALL NET_ClientSetVideoParam(int32_t handle, int32_t brightness,
                                                 int32_t contrast, int32_t saturation,
                                                 int32_t sharpness, int32_t restoreDefaults) {
    return trelvik::GuardedCall("NET_ClientSetVideoParam", 0, [&] {
        std::shared_ptr<RtspAccessImp> live = FindLive(handle);
        if (!live) return 0;
        // SetImageParams reports success as 0, while the export reports it as 1.
        return live->Control().SetImageParams(brightness, contrast, saturation, sharpness,
                                              restoreDefaults) == 0
                   ? 1
                   : 0;
    });
}

NET_API int32_t NET_CALL NET_ClientGetVideoParam(int32_t handle, char* brightness, char* contrast,
                                                 char* saturation, char* sharpness) {
    return trelvik::GuardedCall("NET_ClientGetVideoParam", 0, [&] {
        std::shared_ptr<RtspAccessImp> live = FindLive(handle);
        if (!live) return 0;
        // The result of 1 says that the handle was found; the getter's own outcome is not looked
        // at.
        live->Control().GetImageParams(brightness, contrast, saturation, sharpness);
        return 1;
    });
}

NET_API int32_t NET_CALL NET_GetClientParam(int32_t handle, ClientParam* param) {
    return trelvik::GuardedCall("NET_GetClientParam", 0, [&] {
        std::shared_ptr<RtspAccessImp> live = FindLive(handle);
        // Param is tested here, before the object fills it.
        if (!live || param == nullptr) return 0;
        live->GetClientParam(param);
        return 1;
    });
}

NET_API void NET_CALL NET_SetRestoreFrame(int32_t handle, int32_t value) {
    trelvik::GuardedVoidCall("NET_SetRestoreFrame", [&] {
        // An unknown handle is ignored silently, as the export has no result to report it with.
        if (std::shared_ptr<RtspAccessImp> live = FindLive(handle)) live->SetRestoreFrame(value);
    });
}

NET_API int32_t NET_CALL NET_TalkGetHandle(const DeviceLoginInfo* login) {
    if (login == nullptr) return -1;
    return trelvik::GuardedCall("NET_TalkGetHandle", -1, [&] {
        int32_t handle = 0;
        // The object is registered but not started, and no stream callback is set. The table keeps
        // it alive after the local pointer goes, so the host must release the handle with
        // NET_ClientStop.
        return MakeLive(*login, &handle) ? handle : -1;
    });
}

}  // extern "C"
