#include "session/host_handle.h"

namespace rtsp_access {

HostHandle::HostHandle(const DeviceLoginInfo& login)
    : login_(login),
      player_(*this, login.window),
      messages_([this](int32_t code, intptr_t parameter) { Deliver(code, parameter); }) {}

void HostHandle::SetDrawCallback(DrawCallback callback) {
    player_.SetDrawCallback(callback,
                            reinterpret_cast<void*>(static_cast<uintptr_t>(login_.userValue)));
}

void HostHandle::SetDecodeCallback(DecodeCallback callback, uint32_t user) {
    player_.SetDecodeCallback(callback, user);
}

bool HostHandle::MayMessage() const {
    return login_.messageCallback != nullptr && !HostCallbacksOff() && MessagesWanted();
}

void HostHandle::Send(int32_t code, intptr_t parameter) {
    if (MayMessage()) messages_.Post(code, parameter);
}

void HostHandle::SendText(int32_t code, const char* text) {
    if (MayMessage()) messages_.PostText(code, text);
}

void HostHandle::SendValue(int32_t code, const int32_t* value) {
    if (MayMessage()) messages_.PostValue(code, value);
}

void HostHandle::Deliver(int32_t code, intptr_t parameter) {
    // Looked at again: a queued message may wait while the handle stops.
    if (!MayMessage()) return;
    HostCall call(*this);
    if (call) login_.messageCallback(handle(), code, parameter, login_.userValue);
}

}  // namespace rtsp_access
