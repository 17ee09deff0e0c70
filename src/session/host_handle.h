// HostHandle: what every handle the host holds shares, whatever it carries (a live stream, a
// playback or download, a talk): the copy of the host's login record (callbacks, user value,
// window), the handle's player stream (PlayerPort) and the slot calls that go straight to it,
// the gate of the host's callbacks (HostCallbackTarget: turned off when the handle is stopped),
// and the message send by which the handle reports to the host's MessageCallback, one message
// at a time in the handle's own order (MessageOrder), which every handle kind shares. The live
// handle (RtspAccessImp) and the playback handle (PlaybackAccessImp) derive from it; a talk runs on
// a live handle.
//
// Threads: the slots run on host threads, the message send on any thread of the handle (its
// workers, the player's threads, a host thread inside an export). The login copy is written
// once, before the handle is registered; the stream callback is an atomic; the gate, the
// message order and the player stream guard themselves.
#pragma once

#include <atomic>
#include <cstdint>

#include "session/access_imp.h"
#include "session/message_order.h"
#include "session/player_port.h"
#include "trelvik/netsdk.h"

namespace rtsp_access {

class HostHandle : public AccessImp, public virtual HostCallbackTarget {
  public:
    explicit HostHandle(const DeviceLoginInfo& login);
    ~HostHandle() override = default;

    // ---- HostCallbackTarget (TurnOffHostCallbacks: from the stop export) ----
    int32_t OwnerHandle() const override { return handle(); }

    // ---- AccessImp: the slots that go straight to the player stream ----
    void SetStreamCallback(StreamCallback callback) override { streamCallback_.store(callback); }
    // The draw callback gets the login's user value as its user pointer.
    void SetDrawCallback(DrawCallback callback) override;
    void SetDecodeCallback(DecodeCallback callback, uint32_t user) override;
    int32_t SetWindow(int32_t window) override { return player_.SetWindow(window); }
    int32_t RefreshWindow() override { return player_.Refresh(); }
    int32_t StopRecord() override { return player_.StopRecord(); }
    void ShowRect(const NetRect* rect) override { player_.ShowRect(rect); }
    int32_t GetPictureSize(int32_t* width, int32_t* height) override {
        return player_.GetPictureSize(width, height);
    }
    int32_t PlayAudio() override { return player_.PlayAudio(); }
    int32_t StopAudio() override { return player_.StopAudio(); }

    // True while none of the handle's messages is being delivered or waits (MessageOrder).
    bool MessagesIdle() const { return messages_.Idle(); }

  protected:
    // The host's MessageCallback with this handle and the login's user value, in the handle's
    // message order (MessageOrder: one at a time, never overlapping); nothing without a
    // callback, once callbacks are off, or while the handle kind says no (MessagesWanted).
    void Send(int32_t code, intptr_t parameter);
    // The same for a parameter that points at text or at an int32, valid during the call.
    void SendText(int32_t code, const char* text);
    void SendValue(int32_t code, const int32_t* value);
    // False while the handle kind sends no messages (a playback that is not running).
    virtual bool MessagesWanted() const { return true; }
    bool HasMessageCallback() const { return login_.messageCallback != nullptr; }
    StreamCallback HostStreamCallback() const { return streamCallback_.load(); }

    const DeviceLoginInfo login_;
    PlayerPort player_;

  private:
    bool MayMessage() const;
    // One message to the host, inside the gate (MessageOrder's delivery).
    void Deliver(int32_t code, intptr_t parameter);

    std::atomic<StreamCallback> streamCallback_{nullptr};
    MessageOrder messages_;
};

}  // namespace rtsp_access
