/*
 * Implements waiting for a deadline on real time and on a hand-moved counter; either wait can end
 * early, so callers re-check their condition.
 */
#include "player/clock.h"

#include <atomic>

namespace mirelo {

int64_t SteadyClock::nowMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SteadyClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            int64_t deadlineMs) const {
    int64_t left = deadlineMs - nowMs();
    if (left > 0) cv.wait_for(lock, std::chrono::milliseconds(left));
}

int64_t ManualClock::nowMs() const { return now_.load(); }

void ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            int64_t deadlineMs) const {
    // advance() notifies nobody, so the wait is cut into 2 ms slices after which the caller
    // compares the time again.
    if (deadlineMs > nowMs()) cv.wait_for(lock, std::chrono::milliseconds(2));
}

void ManualClock::advance(int64_t ms) { now_.fetch_add(ms); }

}  // namespace mirelo
