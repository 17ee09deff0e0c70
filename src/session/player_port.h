// PlayerPort: a handle's player stream and the player calls that the handle's slots forward to
// (window, refresh, record, stop record, snapshot, display area, picture size, sound, draw and
// decode callbacks). It remembers what the host asked for across streams (window, callbacks,
// sound on), so that each stream the handle opens (one per live connection, one per playback)
// gets it when it starts, and a request made while no stream is open is not lost.
//
// Threads: host threads call the slot operations; the handle's workers open, feed and close the
// stream; the player library calls the draw and decode hooks on its threads, which call the
// host through the target's gate (HostCall). The port is guarded by the
// stream lock (written under the write lock by Open and Close only, read under the read lock by
// every other call), so no slot call ever reaches a closed port. The host's settings are
// atomics. No lock is held while a host callback runs, apart from the read lock the player holds
// on its own stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "mirelo/mirelo.h"
#include "session/host_callbacks.h"
#include "threads/mutex.h"
#include "trelvik/netsdk.h"

namespace rtsp_access {

class PlayerPort {
  public:
    PlayerPort(HostCallbackTarget& target, int32_t window);
    ~PlayerPort();
    PlayerPort(const PlayerPort&) = delete;
    PlayerPort& operator=(const PlayerPort&) = delete;

    // ---- slots (host threads) ----
    // Stores the window for this and later streams; -1 for 0 or -1 or without an open stream,
    // else 0 when the player shows the stream there.
    int32_t SetWindow(int32_t window);
    int32_t Window() const { return window_.load(); }
    // The host's draw callback with its user value, now and on later streams, called through
    // DrawHook.
    void SetDrawCallback(DrawCallback callback, void* user);
    // The host's decode callback with its user value, called through DecodeHook.
    void SetDecodeCallback(DecodeCallback callback, uint32_t user);
    // The player's result, or -1 without an open stream.
    int32_t Refresh();
    int32_t StartRecord(const char* path, int32_t type, int32_t frameRate);
    // `started` (may be null): a recording was started on the open stream since the last stop,
    // so a failure is the player's finish of that file, not "no recording runs".
    int32_t StopRecord(bool* started = nullptr);
    int32_t Snapshot(const char* path);
    void ShowRect(const NetRect* rect);
    int32_t GetPictureSize(int32_t* width, int32_t* height);
    // Sound on or off for this and later streams, as the player answers; -1 and nothing changed
    // without an open stream.
    int32_t PlayAudio();
    int32_t StopAudio();
    bool SoundOn() const { return soundOn_.load(); }
    // True while the player makes pictures of the stream: a window to show them in or a decode
    // callback. Pictures are then decoded from every key frame fed.
    bool Decoding() const;
    // True while anything takes what the player makes of the frames: decoding, a draw
    // callback, sound. (Recordings and pending snapshots are the owner's.)
    bool InUse() const;
    // Makes the player decode (through the decode hook) while on, for a snapshot of a stream
    // nothing else decodes; Pictures counts the pictures decoded through the hook.
    void WatchPictures(bool on);
    uint64_t Pictures() const { return pictures_.load(); }

    // ---- the stream (the handle's workers) ----
    // Opens a stream with `info`, the player's message hook and the decode hook; 0, or -1 when
    // the player opened none (or one is open already). `opened` (may be null) gets the token
    // of this stream, by which its opener closes it and nothing else.
    int32_t Open(const OrvStreamInfo& info, uint8_t hiCodec, OrvMessageCallback messageHook,
                 void* hookUser, uint64_t* opened = nullptr);
    // Shows the open stream in the stored window and applies the draw callback and sound; 0, or
    // -1 when the player could not show it.
    int32_t Play();
    // Sound and stream closed; the host's settings stay for the next stream.
    void Close();
    // The same, only while the open stream is the one `opened` names: an opener that lets go
    // late never closes the stream a later opener opened.
    void Close(uint64_t opened);
    bool IsOpen() const;
    // Orv_InputData on the open stream; ORV_ERR_BAD_PORT without one.
    int32_t InputData(const uint8_t* data, int32_t length, OrvStreamInfo* info);
    // Any other player call on the open stream, under the read lock: call(port), or -1 without
    // an open stream.
    template <class Call>
    int32_t With(Call&& call) const {
        tessel::ReadGuard guard(lock_);
        return port_ != 0 ? call(port_) : -1;
    }

  private:
    static void ORV_CALL DrawHook(int32_t port, uint8_t* pixels, int32_t width, int32_t height,
                                  int32_t stride, void* user);
    void CloseLocked();
    // Gives the open stream the draw hook, or none without a host draw callback.
    void ApplyDrawCallback(int32_t port) const;
    // Gives the open stream the decode hook while the host's decode callback or a picture
    // watch wants it, else none (so that the player stops decoding).
    void ApplyDecodeHook(int32_t port);
    static void ORV_CALL DecodeHook(int32_t port, const uint8_t* data, int32_t size, int32_t width,
                                    int32_t height, int32_t type, void* user);

    HostCallbackTarget& target_;
    mutable tessel::ReadWriteMutex lock_;
    int32_t port_ = 0;        // guarded by lock_
    uint64_t opened_ = 0;     // guarded by lock_: token of the open stream, 0 without one
    uint64_t lastToken_ = 0;  // guarded by lock_
    // Token of the stream a recording was started on since the last record stop, 0 for none.
    std::atomic<uint64_t> recording_{0};
    std::atomic<int32_t> window_;
    std::atomic<DrawCallback> drawCallback_{nullptr};
    std::atomic<void*> drawUser_{nullptr};
    std::atomic<DecodeCallback> decodeCallback_{nullptr};
    std::atomic<uint32_t> decodeUser_{0};
    std::atomic<bool> soundOn_{false};
    std::atomic<bool> watchPictures_{false};
    std::atomic<uint64_t> pictures_{0};  // pictures decoded through the hook
    std::mutex hookMutex_;  // one decode hook decision at a time; never held by the hook
};

}  // namespace rtsp_access
