// HostCallbackTarget: the handle for which the library calls the host, and the gate every such
// call passes. Each host callback of a handle (message, stream, draw, decode) is made inside a
// HostCall, which lets it in only while the handle's callbacks are on, marks the thread as inside
// a callback of the handle (CallbackScope) and counts the call while it runs. A stop turns the
// callbacks off (no callback starts after that) and then waits for the ones still running on
// other threads, so that none runs once the stop returns.
//
// Threads: any thread makes host calls; any thread turns off and waits. The switch is an
// atomic; the running calls are guarded by mutex_, held only to count, never while the host runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "session/callback_scope.h"

namespace rtsp_access {

class HostCallbackTarget {
  public:
    HostCallbackTarget() = default;
    virtual ~HostCallbackTarget() = default;
    HostCallbackTarget(const HostCallbackTarget&) = delete;
    HostCallbackTarget& operator=(const HostCallbackTarget&) = delete;

    // The host's value for the handle, the first argument of its callbacks.
    virtual int32_t OwnerHandle() const = 0;

    // True once the handle's callbacks are off: no host callback starts any more.
    bool HostCallbacksOff() const { return off_.load(); }
    // From the stop: no host callback starts from now on. Never waits.
    void TurnOffHostCallbacks();
    // Returns once no host callback of the handle runs on another thread (a callback that the
    // calling thread is inside is its own and is not waited for). Called by a stop from
    // outside the handle's callbacks, after TurnOffHostCallbacks.
    void WaitForHostCallbacks();

  private:
    friend class HostCall;
    bool Enter();
    void Leave();

    std::atomic<bool> off_{false};
    std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::thread::id> running_;  // one entry per running call, guarded by mutex_
};

// One host callback of a target: `if (HostCall call{target}) callback(...)`.
class HostCall {
  public:
    explicit HostCall(HostCallbackTarget& target);
    ~HostCall();
    HostCall(const HostCall&) = delete;
    HostCall& operator=(const HostCall&) = delete;

    // False when callbacks are off: make no call.
    explicit operator bool() const { return entered_; }

  private:
    HostCallbackTarget& target_;
    bool entered_;
    std::optional<CallbackScope> scope_;
};

}  // namespace rtsp_access
