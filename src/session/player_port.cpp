/*
 * Wraps one player stream behind a reader/writer lock and keeps the host's wishes in atomics
 * beside it. A setter stores its value first and then tries it on the open stream through With, so
 * a call made between streams still counts. Open creates the stream and attaches the message and
 * decode hooks, Play adds the window, draw hook and sound, InputData feeds it and CloseLocked ends
 * it. The player calls back through two static hooks, which find their object in the user pointer
 * and the host's function in the atomics.
 */
#include "session/player_port.h"

namespace rtsp_access {

PlayerPort::PlayerPort(HostCallbackTarget& target, int32_t window)
    : target_(target), window_(window) {}

PlayerPort::~PlayerPort() { Close(); }

int32_t PlayerPort::SetWindow(int32_t window) {
    window_.store(window);
    // 0 and -1 are kept for later streams too, but the player is not called for them, so a stream
    // already shown keeps its current window.
    if (window == 0 || window == -1) return -1;
    return With([window](int32_t port) { return Orv_Play(port, window, 0) == 0 ? 0 : -1; });
}

void PlayerPort::SetDrawCallback(DrawCallback callback, void* user) {
    drawCallback_.store(callback);
    drawUser_.store(user);
    With([this](int32_t port) {
        ApplyDrawCallback(port);
        return 0;
    });
}

void PlayerPort::ApplyDrawCallback(int32_t port) const {
    if (drawCallback_.load() != nullptr)
        Orv_SetDrawCallBack(port, DrawHook, const_cast<PlayerPort*>(this));
    else
        Orv_SetDrawCallBack(port, nullptr, nullptr);
}

void PlayerPort::SetDecodeCallback(DecodeCallback callback, uint32_t user) {
    decodeCallback_.store(callback);
    decodeUser_.store(user);
    With([this](int32_t port) {
        ApplyDecodeHook(port);
        return 0;
    });
}

void PlayerPort::ApplyDecodeHook(int32_t port) {
    // Callers hold the stream lock only for reading, so two of them can be here at once. The mutex
    // makes reading the flags and telling the player one step; otherwise a thread that saw both
    // flags off could remove the hook just after another had installed it.
    std::lock_guard<std::mutex> guard(hookMutex_);
    if (decodeCallback_.load() != nullptr || watchPictures_.load())
        Orv_SetDecodeCallBack(port, DecodeHook, this);
    else
        Orv_SetDecodeCallBack(port, nullptr, nullptr);
}

void PlayerPort::WatchPictures(bool on) {
    watchPictures_.store(on);
    With([this](int32_t port) {
        ApplyDecodeHook(port);
        return 0;
    });
}

bool PlayerPort::Decoding() const {
    const int32_t window = window_.load();
    return (window != 0 && window != -1) || decodeCallback_.load() != nullptr;
}

bool PlayerPort::InUse() const {
    return Decoding() || drawCallback_.load() != nullptr || soundOn_.load();
}

int32_t PlayerPort::Refresh() {
    return With([](int32_t port) { return Orv_Refresh(port); });
}

int32_t PlayerPort::StartRecord(const char* path, int32_t type, int32_t frameRate) {
    return With([&](int32_t port) {
        const int32_t result = Orv_StartRecord(port, path, type, frameRate);
        // Still under the read lock, so opened_ is the token of the very stream that records.
        if (result == ORV_OK) recording_.store(opened_);
        return result;
    });
}

int32_t PlayerPort::StopRecord(bool* started) {
    bool ran = false;
    const int32_t result = With([&](int32_t port) {
        // A recording started on stream 3 leaves 3 here; if stream 4 is open by now, the
        // comparison fails and the player's error is not taken for a broken file. The exchange
        // clears the token either way.
        ran = recording_.exchange(0) == opened_;
        return Orv_StopRecord(port);
    });
    if (started != nullptr) *started = ran;
    return result;
}

int32_t PlayerPort::Snapshot(const char* path) {
    return With([path](int32_t port) { return Orv_Snapshot(port, path, 0); });
}

void PlayerPort::ShowRect(const NetRect* rect) {
    OrvRect area{};
    if (rect != nullptr) area = OrvRect{rect->left, rect->top, rect->right, rect->bottom};
    With([&](int32_t port) { return Orv_ShowRect(port, rect != nullptr ? &area : nullptr); });
}

int32_t PlayerPort::GetPictureSize(int32_t* width, int32_t* height) {
    return With([=](int32_t port) { return Orv_GetPictureSize(port, width, height); });
}

int32_t PlayerPort::PlayAudio() {
    return With([this](int32_t port) {
        int32_t result = Orv_OpenSound(port);
        soundOn_.store(result == 0);
        return result;
    });
}

int32_t PlayerPort::StopAudio() {
    return With([this](int32_t port) {
        int32_t result = Orv_CloseSound(port);
        soundOn_.store(result != 0);
        return result;
    });
}

int32_t PlayerPort::Open(const OrvStreamInfo& info, uint8_t hiCodec, OrvMessageCallback messageHook,
                         void* hookUser, uint64_t* opened) {
    tessel::WriteGuard guard(lock_);
    if (port_ != 0) return -1;
    OrvStreamInfo copy = info;
    int32_t port = 0;
    if (Orv_OpenStream(&copy, &port, hiCodec) != 0 || port == 0) return -1;
    port_ = port;
    // Tokens count up and are not reset by a close, so a late Close with an old token cannot match
    // a newer stream.
    opened_ = ++lastToken_;
    if (opened != nullptr) *opened = opened_;
    if (messageHook != nullptr) Orv_SetMSGCallBack(port_, messageHook, hookUser);
    ApplyDecodeHook(port_);
    return 0;
}

int32_t PlayerPort::Play() {
    return With([this](int32_t port) {
        // The result tells only whether the picture could be shown; draw hook and sound are
        // applied even when that failed. Sound the player refuses is forgotten, so later streams
        // do not try it again.
        int32_t result = Orv_Play(port, window_.load(), 0) == 0 ? 0 : -1;
        if (drawCallback_.load() != nullptr) ApplyDrawCallback(port);
        if (soundOn_.load()) soundOn_.store(Orv_OpenSound(port) == 0);
        return result;
    });
}

void PlayerPort::Close() {
    tessel::WriteGuard guard(lock_);
    CloseLocked();
}

void PlayerPort::Close(uint64_t opened) {
    tessel::WriteGuard guard(lock_);
    // opened_ is 0 while nothing is open, so 0 is ruled out as a token.
    if (opened != 0 && opened == opened_) CloseLocked();
}

void PlayerPort::CloseLocked() {
    if (port_ == 0) return;
    // Calls the player directly: StopAudio would take the stream lock again and change soundOn_,
    // which Play needs to restore sound on the next stream.
    Orv_CloseSound(port_);
    Orv_CloseStream(port_);
    port_ = 0;
    opened_ = 0;
}

bool PlayerPort::IsOpen() const {
    tessel::ReadGuard guard(lock_);
    return port_ != 0;
}

int32_t PlayerPort::InputData(const uint8_t* data, int32_t length, OrvStreamInfo* info) {
    tessel::ReadGuard guard(lock_);
    // With would answer -1 here; feeders get the player's own bad-port code instead.
    if (port_ == 0) return ORV_ERR_BAD_PORT;
    return Orv_InputData(port_, data, length, info, nullptr);
}

void ORV_CALL PlayerPort::DrawHook(int32_t port, uint8_t* pixels, int32_t width, int32_t height,
                                   int32_t stride, void* user) {
    auto* self = static_cast<PlayerPort*>(user);
    if (self == nullptr) return;
    // Loaded once into a local, so a host clearing the callback meanwhile cannot turn the checked
    // pointer into null before the call.
    DrawCallback callback = self->drawCallback_.load();
    if (callback == nullptr) return;
    // Inside the gate: a stop from inside the callback is finished on a library thread, and no
    // callback starts once the handle's callbacks are off.
    HostCall call(self->target_);
    if (call) callback(port, pixels, width, height, stride, self->drawUser_.load());
}

void ORV_CALL PlayerPort::DecodeHook(int32_t port, const uint8_t* data, int32_t size, int32_t width,
                                     int32_t height, int32_t type, void* user) {
    auto* self = static_cast<PlayerPort*>(user);
    if (self == nullptr) return;
    // Counted before the host's callback is looked up, so a picture watch works without one;
    // output of other types is not counted.
    if (type == ORV_DECODED_I420) self->pictures_.fetch_add(1);
    DecodeCallback callback = self->decodeCallback_.load();
    if (callback == nullptr) return;
    HostCall call(self->target_);
    if (call)
        callback(self->target_.OwnerHandle(), port, data, size, width, height, type,
                 self->decodeUser_.load());
}

}  // namespace rtsp_access
