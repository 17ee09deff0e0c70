// Reaper: finishes the stops that a host called from inside one of the handle's own callbacks.
// Such a stop cannot join the thread it runs on, so the export turns the handle's callbacks
// off, returns, and the reaper's thread does the joining stop and frees the handle. Every reaper
// thread is joined: finished ones at the next hand-over, the rest at NET_Cleanup and when the
// library is unloaded.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace trelvik {

class Reaper {
  public:
    Reaper() = default;
    ~Reaper() { JoinAll(); }
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    // Runs work on a thread of its own.
    void Finish(std::function<void()> work);
    // Waits for every work handed over so far.
    void JoinAll();

  private:
    struct Job {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::vector<Job> jobs_;  // guarded by mutex_
};

Reaper& Reapers();

}  // namespace trelvik
