#include "api/reaper.h"

#include <algorithm>

#include "rtsp/loop_pool.h"
#include "threads/task_pool.h"

namespace trelvik {

void Reaper::Finish(std::function<void()> work) {
    std::vector<Job> finished;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto split = std::stable_partition(jobs_.begin(), jobs_.end(),
                                           [](const Job& j) { return !j.done->load(); });
        for (auto it = split; it != jobs_.end(); ++it) finished.push_back(std::move(*it));
        jobs_.erase(split, jobs_.end());
        auto done = std::make_shared<std::atomic<bool>>(false);
        jobs_.push_back(Job{std::thread([work = std::move(work), done] {
                                work();
                                done->store(true);
                            }),
                            done});
    }
    for (Job& job : finished) job.thread.join();
}

void Reaper::JoinAll() {
    std::vector<Job> jobs;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Taking the list out under the lock and joining after it lets a job that calls Finish
        // itself get the mutex instead of deadlocking.
        jobs.swap(jobs_);
    }
    for (Job& job : jobs)
        if (job.thread.joinable()) job.thread.join();
}

Reaper& Reapers() {
    // These outlive the reaper, whose stops use them (see Handles()).
    rtsp::EventLoops();
    tessel::Workers();
    tessel::Queries();
    static Reaper reaper;
    return reaper;
}

}  // namespace trelvik
