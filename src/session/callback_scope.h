// CallbackScope marks, for the running thread, that a host callback of a handle is running, so
// that an export called from inside it (a stop, above all) can tell: a thread cannot join
// itself, so a stop from inside a callback is finished on another thread.
#pragma once

#include <cstdint>

namespace rtsp_access {

class CallbackScope {
  public:
    explicit CallbackScope(int32_t handle);
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

    // True on a thread that is inside a host callback of `handle`.
    static bool Inside(int32_t handle);

  private:
    int32_t previous_;
};

}  // namespace rtsp_access
