// Gate: a task or callback waits on it until the test opens it. It opens when it goes, so a test
// that leaves early on a failed assertion never leaves a thread waiting for it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace trelvik_test {

class Gate {
  public:
    Gate() = default;
    ~Gate() { Open(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void Open() {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace trelvik_test
