// Clock: the time source of paced playback. The library uses the steady clock; tests install a
// clock they move by hand (test_hooks.h). Shared by the streams that were opened with it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace mirelo {

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds on a monotonic scale.
    virtual int64_t nowMs() const = 0;
    // Waits on cv (lock held) until nowMs() may have reached deadlineMs, or a notification.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           int64_t deadlineMs) const = 0;
};

class SteadyClock : public Clock {
  public:
    int64_t nowMs() const override;
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   int64_t deadlineMs) const override;
};

// A clock that moves only when advanced; waiters re-check it every few milliseconds.
class ManualClock : public Clock {
  public:
    int64_t nowMs() const override;
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   int64_t deadlineMs) const override;
    void advance(int64_t ms);

  private:
    std::atomic<int64_t> now_{0};
};

}  // namespace mirelo
