// WakeSignal: lets a handle's worker sleep until another thread has something for it (Wake), asks
// it to end (Stop), or a time passes, so that an idle worker never wakes on a timer it does not
// need. Any thread may call Wake and Stop; one worker thread waits. Guarded by its own mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rtsp_access {

class WakeSignal {
  public:
    // The current or the next Wait returns.
    void Wake() {
        std::lock_guard<std::mutex> guard(mutex_);
        woken_ = true;
        changed_.notify_all();
    }
    // Every Wait returns at once from now on, until Reset.
    void Stop() {
        std::lock_guard<std::mutex> guard(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }
    // Before the worker starts again.
    void Reset() {
        std::lock_guard<std::mutex> guard(mutex_);
        stopped_ = false;
        woken_ = false;
    }
    // Until woken or stopped, at most `ms` (no limit when ms < 0); false once stopped.
    bool Wait(int64_t ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto ready = [this] { return woken_ || stopped_; };
        if (ms < 0)
            changed_.wait(lock, ready);
        else
            changed_.wait_for(lock, std::chrono::milliseconds(ms), ready);
        woken_ = false;
        return !stopped_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;    // guarded by mutex_
    bool stopped_ = false;  // guarded by mutex_
};

}  // namespace rtsp_access
