// LoopPool: a few event loops, each run by a thread of its own, shared by every RTSP client of
// the process. A client leases the least-loaded loop when it is made and keeps it until it is
// gone; everything it registers runs on that loop's thread, next to the other clients there.
// Other threads reach a loop only through EventLoop::post, call and wake.
//
// Threads: one loop per CPU this process may run on (platform::UsableCpus), made at
// construction; a loop's thread starts with its first lease. join() ends and joins the threads
// once no lease is held (NET_Cleanup), and the next lease starts them again; the destructor joins
// them too (every lease must be gone by then). acquire, release, join and the counts may be
// called from any thread; one mutex guards the leases and the threads.
//
// Kept turns: a loop's thread keeps the posts its round makes to strands that allow it (a
// display's turn for the frames just read, tessel::InlineTurns) and runs them itself once the
// round is done, so a frame reaches the host's callback without a thread switch. A watchdog
// thread (one per pool, sleeping on one kernel timer per loop that the loop's thread arms while it
// runs kept turns) sees kept turns that run longer than kTakeoverAfterMs (a host callback that
// sleeps): a new thread takes the loop over at once, the turns not yet run go to the workers,
// the strand that ran long runs on the workers from then on, and the old thread ends once its
// task returns. So one slow callback delays the other clients of its loop by at most about
// kTakeoverAfterMs, with at most kMaxLoopThreads threads (stuck ones included) in the pool.
//
// Ownership: the process-wide pool is EventLoops(); clients take a pool by reference, so tests
// make their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/poller.h"
#include "rtsp/event_loop.h"
#include "threads/task_pool.h"

namespace rtsp {

// Kept turns that ran this long make another thread take their loop over.
constexpr int kTakeoverAfterMs = 20;
// Loop threads of a pool at most, those left in a slow callback included.
constexpr std::size_t kMaxLoopThreads = 64;

class LoopPool {
  public:
    // `loops` 0: one per usable CPU.
    explicit LoopPool(std::size_t loops = 0);
    ~LoopPool();
    LoopPool(const LoopPool&) = delete;
    LoopPool& operator=(const LoopPool&) = delete;

    // One client's hold on a loop; releasing it (or destroying it) gives the place back.
    class Lease {
      public:
        Lease() = default;
        ~Lease() { release(); }
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        explicit operator bool() const { return pool_ != nullptr; }
        // The leased loop; only for a lease that holds one.
        EventLoop& loop() const;
        void release();

      private:
        friend class LoopPool;
        Lease(LoopPool* pool, std::size_t index) : pool_(pool), index_(index) {}
        LoopPool* pool_ = nullptr;
        std::size_t index_ = 0;
    };

    // The loop with the fewest leases (the first of those), its thread running; an empty lease
    // when no loop could be made (no wake-up event) or its thread not started.
    Lease acquire();
    // Ends and joins every loop thread when no lease is held; false (nothing done) while one is,
    // and on a loop thread.
    bool join();

    std::size_t size() const { return slots_.size(); }
    // Leases held on each loop.
    std::vector<std::size_t> loads() const;
    // Loops whose thread runs now.
    std::size_t runningThreads() const;
    // Times a thread took a loop over from one held up in kept turns.
    std::size_t takeovers() const;

  private:
    // A thread that serves a loop; the last of a slot's runners is the one serving it now.
    struct Runner {
        std::thread thread;
        std::atomic<char> stop{0};      // join(): leave after the round
        std::atomic<bool> done{false};  // it has left its loop
    };
    struct Slot {
        EventLoop loop;
        tessel::InlineTurns turns;
        platform::AlarmTimer alarm;  // armed while the serving thread runs kept turns
        std::size_t leases = 0;      // guarded by mutex_, like runners
        std::list<Runner> runners;   // guarded by mutex_
        bool serving() const { return !runners.empty() && runners.back().thread.joinable(); }
    };
    void release(std::size_t index);
    // Ends every runner and the watchdog, and joins them with the lock let go meanwhile (a
    // runner may still need it).
    void joinAll(std::unique_lock<std::mutex>& lock);
    // mutex_ held: a new runner for the slot; false when no thread could be made.
    bool startRunnerLocked(Slot& slot);
    void serve(Slot& slot, Runner& self);
    void watch(uint64_t generation);
    void startWatchdogLocked();
    void takeOver(Slot& slot);
    // mutex_ held: joins the runners that left their loop, but the one serving it.
    void reapLocked();

    std::vector<std::unique_ptr<Slot>> slots_;
    mutable std::mutex mutex_;
    platform::Poller watchPoller_;  // the watchdog's: every slot's alarm and watchWake_
    platform::WakeEvent watchWake_;
    std::atomic<uint64_t> watchGeneration_{0};  // a watchdog of an earlier one leaves
    std::thread watchdog_;                      // guarded by mutex_
    std::size_t takeovers_ = 0;                 // guarded by mutex_
    bool joining_ = false;                      // guarded by mutex_: joinAll waits for the threads
};

// The pool of the process.
LoopPool& EventLoops();

}  // namespace rtsp
