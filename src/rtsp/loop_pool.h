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
// Ownership: the process-wide pool is EventLoops(); clients take a pool by reference, so tests
// make their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rtsp/event_loop.h"

namespace rtsp {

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
    // Loop threads running now.
    std::size_t runningThreads() const;

  private:
    struct Slot {
        EventLoop loop;
        std::thread thread;
        std::atomic<char> stop{0};
        std::size_t leases = 0;  // guarded by mutex_, like thread
    };
    void release(std::size_t index);
    void joinLocked();

    std::vector<std::unique_ptr<Slot>> slots_;
    mutable std::mutex mutex_;
};

// The pool of the process.
LoopPool& EventLoops();

}  // namespace rtsp
