/*
 * Shares a set of event loops among clients: acquire() leases the loop with the fewest leases and
 * starts its thread when it has none. The thread in serve() arms the slot's alarm around the
 * callbacks it kept; if they overrun, watch() sees the alarm and takeOver() starts another thread
 * on the same loop. The older one leaves when its callback returns, and reapLocked() or joinAll()
 * joins it. mutex_ guards the lease counts and the lists of runners, and methods ending in Locked
 * expect it held.
 */
#include "rtsp/loop_pool.h"

#include <system_error>

#include "platform/cpus.h"
#include "platform/debug_output.h"

namespace rtsp {

LoopPool::LoopPool(std::size_t loops) {
    if (loops == 0) loops = platform::UsableCpus();
    // No method here adds or removes slots later, which lets watch() and Lease::loop() read slots_
    // without the mutex.
    for (std::size_t i = 0; i < loops; ++i) slots_.push_back(std::make_unique<Slot>());
    if (watchWake_.valid()) watchPoller_.watch(watchWake_.handle(), false);
    for (const auto& slot : slots_)
        if (slot->alarm.valid()) watchPoller_.watch(slot->alarm.handle(), false);
}

LoopPool::~LoopPool() {
    std::unique_lock<std::mutex> lock(mutex_);
    joinAll(lock);
}

bool LoopPool::startRunnerLocked(Slot& slot) {
    slot.runners.emplace_back();
    // The thread holds this reference for its whole life; runners is a list, so other entries
    // coming and going do not move it.
    Runner& runner = slot.runners.back();
    try {
        runner.thread = std::thread([this, &slot, &runner] { serve(slot, runner); });
    } catch (const std::system_error&) {
        slot.runners.pop_back();
        return false;
    }
    // Its posts are kept for it from now on (until then they go to the workers).
    slot.turns.HandOver(runner.thread.get_id());
    return true;
}

LoopPool::Lease LoopPool::acquire() {
    std::lock_guard<std::mutex> guard(mutex_);
    Slot* best = nullptr;
    std::size_t index = 0;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = *slots_[i];
        if (!slot.loop.valid()) continue;
        // Strictly fewer, so a tie goes to the lower index: leases of 2, 1, 1 choose slot 1.
        if (best == nullptr || slot.leases < best->leases) {
            best = &slot;
            index = i;
        }
    }
    if (best == nullptr) return Lease();
    if (!best->serving() && !startRunnerLocked(*best)) return Lease();
    startWatchdogLocked();
    ++best->leases;
    return Lease(this, index);
}

void LoopPool::startWatchdogLocked() {
    if (watchdog_.joinable() || joining_ || !watchPoller_.valid()) return;
    // Read under the lock, so that the next bump in joinAll() ends this watchdog and not one
    // started later.
    const uint64_t generation = watchGeneration_.load();
    try {
        watchdog_ = std::thread([this, generation] { watch(generation); });
    } catch (const std::system_error&) {
        // Without it kept turns still run; a slow one holds its loop until it returns.
    }
}

void LoopPool::serve(Slot& slot, Runner& self) {
    {
        // The thread that started this one hands the kept turns over under the lock: until
        // then they are not this thread's, and RunAll would take it for a thread taken over.
        std::lock_guard<std::mutex> guard(mutex_);
    }
    EventLoop::ServeScope serving(slot.loop);
    while (self.stop.load(std::memory_order_acquire) == 0) {
        {
            tessel::InlineTurns::Scope keep(slot.turns);
            // With kept turns waiting the loop is only polled, since blocking at -1 could leave
            // them unrun.
            slot.loop.runOnce(slot.turns.HasKept() ? 0 : -1);
        }
        if (!slot.turns.HasKept()) continue;
        slot.alarm.Arm(kTakeoverAfterMs);
        if (!slot.turns.RunAll()) {
            // Another thread serves the loop now; this one leaves once its task returned.
            self.done.store(true);
            // The alarm and the turns belong to the new thread by now, so neither Disarm() nor
            // HandBack() is called here.
            return;
        }
        slot.alarm.Disarm();
    }
    slot.alarm.Disarm();
    slot.turns.HandBack();
    self.done.store(true);
}

void LoopPool::watch(uint64_t generation) {
    platform::Poller::Event events[16];
    // The wait has no time limit, so joinAll() changes the generation first and then signals
    // watchWake_ to have it checked.
    while (watchGeneration_.load() == generation) {
        const int count = watchPoller_.wait(events, 16, -1);
        for (int i = 0; i < count; ++i) {
            if (events[i].socket == watchWake_.handle()) {
                watchWake_.Drain();
                continue;
            }
            for (const auto& slot : slots_) {
                if (slot->alarm.handle() != events[i].socket) continue;
                slot->alarm.Clear();
                takeOver(*slot);
            }
        }
    }
}

void LoopPool::takeOver(Slot& slot) {
    std::size_t threads = 0;
    bool tookOver = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The turns may have ended between the alarm and now.
        if (!slot.serving() || slot.runners.back().stop.load() != 0 ||
            slot.turns.Running() < std::chrono::milliseconds(kTakeoverAfterMs))
            return;
        // Finished threads go first, so that they do not count against kMaxLoopThreads, which
        // covers all slots together.
        reapLocked();
        for (const auto& each : slots_) threads += each->runners.size();
        if (threads < kMaxLoopThreads && startRunnerLocked(slot)) {
            ++takeovers_;
            tookOver = true;
        }
    }
    // Logged without the lock: the host's log callback may do anything.
    if (tookOver)
        TRELVIK_LOG_INFO(
            "rtsp: a callback held an event loop for over %d ms; another thread "
            "serves it",
            kTakeoverAfterMs);
    else
        TRELVIK_LOG_ERROR(
            "rtsp: a callback holds an event loop; no thread to take it over (%zu "
            "loop threads)",
            threads);
}

void LoopPool::reapLocked() {
    for (const auto& slot : slots_) {
        for (auto it = slot->runners.begin(); it != slot->runners.end();) {
            // The last runner is the one serving the loop; those before it were taken over.
            const bool current = std::next(it) == slot->runners.end();
            if (!current && it->done.load()) {
                // It has left its loop: the join is at once.
                if (it->thread.joinable()) it->thread.join();
                it = slot->runners.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void LoopPool::release(std::size_t index) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The test for 0 keeps the unsigned count from wrapping. The thread runs on without leases
    // until join() or the destructor.
    if (index < slots_.size() && slots_[index]->leases > 0) --slots_[index]->leases;
}

bool LoopPool::join() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (EventLoop::ServingThread()) return false;  // a loop thread cannot join itself
    for (const auto& slot : slots_) {
        if (slot->leases > 0 || slot->loop.onLoopThread()) return false;
    }
    joinAll(lock);
    return true;
}

void LoopPool::joinAll(std::unique_lock<std::mutex>& lock) {
    std::list<Runner> ending;
    for (const auto& slot : slots_) {
        if (slot->runners.empty()) continue;
        for (Runner& runner : slot->runners) runner.stop.store(1);
        slot->loop.wake();
        // Splicing moves the list nodes without moving the runners, so the references in serve()
        // stay good; the emptied slot can get a new thread while these end.
        ending.splice(ending.end(), slot->runners);
    }
    std::thread watchdog;
    watchdog.swap(watchdog_);
    watchGeneration_.fetch_add(1);
    joining_ = true;  // a lease taken meanwhile starts the next watchdog after this one left
    // serve() and takeOver() take mutex_, so joining with it held could deadlock.
    lock.unlock();
    for (Runner& runner : ending)
        if (runner.thread.joinable()) runner.thread.join();
    if (watchdog.joinable()) {
        watchWake_.Signal();
        watchdog.join();
    }
    lock.lock();
    joining_ = false;
    // Leases taken while the lock was open got no watchdog because of joining_; one is started now
    // if any loop is served.
    for (const auto& slot : slots_)
        if (slot->serving()) startWatchdogLocked();
}

std::vector<std::size_t> LoopPool::loads() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::size_t> out;
    for (const auto& slot : slots_) out.push_back(slot->leases);
    return out;
}

std::size_t LoopPool::runningThreads() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::size_t running = 0;
    // Counts served loops: a thread that was taken over but is still in its callback adds nothing.
    for (const auto& slot : slots_) running += slot->serving() ? 1 : 0;
    return running;
}

std::size_t LoopPool::takeovers() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return takeovers_;
}

LoopPool::Lease::Lease(Lease&& other) noexcept : pool_(other.pool_), index_(other.index_) {
    // An empty source releases nothing, so one lease is counted off once.
    other.pool_ = nullptr;
}

LoopPool::Lease& LoopPool::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        pool_ = other.pool_;
        index_ = other.index_;
        other.pool_ = nullptr;
    }
    return *this;
}

// An empty lease has no pool, so this must not be called on one.
EventLoop& LoopPool::Lease::loop() const { return pool_->slots_[index_]->loop; }

void LoopPool::Lease::release() {
    if (pool_ == nullptr) return;
    pool_->release(index_);
    pool_ = nullptr;
}

LoopPool& EventLoops() {
    static LoopPool pool;
    return pool;
}

}  // namespace rtsp
