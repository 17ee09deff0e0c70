// TaskPool and Strand: the shared worker threads of the library's handles. A handle's work
// (its display, its reconnections, its alarm polls) is posted to a Strand of its own; the pool
// runs the strands' tasks on a few threads shared by every handle.
//
// A strand runs its tasks one at a time, in the order they were posted (a delayed task when it
// is due), never two of them at once, each on some pool thread. Close ends a strand: what is
// queued (delayed tasks too) is dropped, later posts are refused, and Close returns once the task
// that runs now has returned, unless it is called from inside that task (then it only closes, as
// a thread cannot wait for itself). Open makes a closed strand take tasks again.
//
// Threads: CoreThreads() threads (the CPUs this process may run on, at least kLeastCoreThreads)
// run tasks, and one more keeps the delayed tasks and watches for waiting ones. A task that runs
// long (a host callback that sleeps, a query to a slow device) holds up only its own strand:
// when no thread is free and a strand has waited kSpareAfter, the pool starts a spare thread (up
// to kMaxPoolThreads in all); a spare ends after kSpareIdle without work. So a task waits at most
// about kSpareAfter for a thread while fewer than kMaxPoolThreads tasks block at once.
//
// Ownership: the process-wide pools are Workers() and Queries(); every user takes a pool by
// reference, so tests make their own. Join (NET_Cleanup, when no handle is left) ends and joins the
// threads, and the pool starts them again on first use; the destructor joins them too. Post,
// PostAfter, Cancel, Close and Open may be called from any thread, pool threads included. One mutex
// of the pool guards every strand's queue and state.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace tessel {

constexpr std::size_t kLeastCoreThreads = 2;
constexpr std::size_t kMaxPoolThreads = 64;  // core and spare threads together
// A strand that waited this long while every thread was busy makes the pool start a spare.
constexpr std::chrono::milliseconds kSpareAfter{20};
constexpr std::chrono::milliseconds kSpareIdle{3000};  // a spare idle this long ends
// The spare check's pace while strands wait and a thread may still take them.
constexpr std::chrono::milliseconds kSpareRecheck{5};

class Strand;
class InlineTurns;

class TaskPool {
  public:
    using Task = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    // `coreThreads` 0: the CPUs this process may run on (platform::UsableCpus()); never fewer
    // than kLeastCoreThreads, never more than `maxThreads`.
    explicit TaskPool(std::size_t coreThreads = 0, std::size_t maxThreads = kMaxPoolThreads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Ends and joins every thread of the pool once their running tasks returned. Work still
    // queued stays and starts the threads again (as the next post does). Called on a pool thread
    // it does nothing.
    void Join();

    std::size_t CoreThreads() const { return core_; }
    // Threads that run tasks now (core and spare; the timer thread not counted).
    std::size_t ThreadCount() const;

  private:
    friend class Strand;
    friend class InlineTurns;
    struct StrandState {
        std::deque<Task> tasks;  // all of it guarded by the pool's mutex_
        bool scheduled = false;  // waits in ready_ or runs
        bool running = false;
        // Written under mutex_; an atomic so that Closed() reads it without the lock.
        std::atomic<bool> closed{false};
        uint64_t epoch = 0;  // a close drops the delayed tasks of earlier epochs
        std::thread::id runner;
        // Its turns may be kept where they are posted (Strand::AllowInline); cleared when a
        // kept turn ran too long.
        std::atomic<bool> inlineOk{false};
        InlineTurns* keptBy = nullptr;  // guarded by mutex_: the list it waits in, if any
        // A list took it out to run it, or to hand it back here: Close waits for that too.
        std::atomic<bool> taking{false};
    };
    struct Waiting {
        std::shared_ptr<StrandState> strand;
        Clock::time_point since;
    };
    struct Delayed {
        uint64_t id;
        std::shared_ptr<StrandState> strand;
        uint64_t epoch;
        Task task;
    };
    struct Worker {
        std::thread thread;
        bool spare = false;
        bool done = false;  // guarded by mutex_: the thread has left its loop
    };
    using DelayedMap = std::multimap<Clock::time_point, Delayed>;

    bool Post(const std::shared_ptr<StrandState>& strand, Task task);
    uint64_t PostAfter(const std::shared_ptr<StrandState>& strand, std::chrono::milliseconds delay,
                       Task task);
    void Cancel(uint64_t id);
    void Close(const std::shared_ptr<StrandState>& strand);
    void Open(const std::shared_ptr<StrandState>& strand);

    // A turn kept by `turns`, run on its thread: the strand's next task, then the strand
    // kept there again (or queued here) when more tasks wait.
    void RunKept(const std::shared_ptr<StrandState>& strand, InlineTurns* turns);
    // A strand that a list of kept turns gave back: it waits for a pool thread.
    void Requeue(const std::shared_ptr<StrandState>& strand);

    // mutex_ held for all of these.
    // The strand waits for a pool thread; one is woken, or the spare check begins.
    void QueueLocked(const std::shared_ptr<StrandState>& strand);
    // Runs the strand's next task with the lock let go meanwhile, and marks it done.
    void RunNextLocked(std::unique_lock<std::mutex>& lock,
                       const std::shared_ptr<StrandState>& strand);
    void EnqueueLocked(const std::shared_ptr<StrandState>& strand, Task task);
    void StartLocked();
    void StartWorkerLocked(bool spare);
    void ReapLocked(std::list<Worker>* finished);
    void JoinThreads(bool restart);

    void RunWorker(Worker* self);
    void RunTimers();

    const std::size_t core_;
    const std::size_t max_;
    mutable std::mutex mutex_;
    std::condition_variable workReady_;  // a strand to run, or stop
    std::condition_variable timerWake_;  // a new earliest delayed task, a waiting strand, or stop
    std::condition_variable taskEnded_;  // a strand's running task returned (for Close)
    std::deque<Waiting> ready_;          // guarded by mutex_; oldest first
    DelayedMap delayed_;                 // guarded by mutex_
    std::unordered_map<uint64_t, DelayedMap::iterator> delayedById_;  // guarded by mutex_
    uint64_t nextDelayedId_ = 1;                                      // guarded by mutex_
    std::list<Worker> workers_;                                       // guarded by mutex_
    std::thread timer_;                                               // guarded by mutex_
    std::size_t idle_ = 0;      // guarded by mutex_: workers waiting for a strand
    std::size_t starting_ = 0;  // guarded by mutex_: threads started, not yet in their loop
    bool spareWatch_ = false;   // guarded by mutex_: the timer thread sleeps to a spare check
    bool started_ = false;      // guarded by mutex_
    bool stopping_ = false;     // guarded by mutex_
};

// A queue of tasks run one at a time on a pool (see above). Owned by the object whose work it
// runs; its destructor closes it, so no task of it runs once the owner is gone.
class Strand {
  public:
    explicit Strand(TaskPool& pool);
    ~Strand();
    Strand(const Strand&) = delete;
    Strand& operator=(const Strand&) = delete;

    // Queues the task; false (the task dropped) once closed.
    bool Post(TaskPool::Task task);
    // Queues the task once `delay` has passed; an id for Cancel, 0 once closed.
    uint64_t PostAfter(std::chrono::milliseconds delay, TaskPool::Task task);
    // Drops a delayed task that is not due yet; harmless for 0 and for one already queued.
    void Cancel(uint64_t id);
    void Close();
    void Open();
    bool Closed() const;
    // True on the thread that runs a task of this strand now.
    bool RunningHere() const;
    // Lets a post made on a thread that keeps turns (InlineTurns::Scope: an event loop's thread
    // serving its sockets) run on that thread after its round instead of on a pool thread. The
    // order and the one-at-a-time rule stay; a kept turn that runs too long sends the strand
    // back to the pool for good.
    void AllowInline(bool allow);

  private:
    TaskPool& pool_;
    std::shared_ptr<TaskPool::StrandState> state_;
};

// Turns kept for the thread that posted them (an event loop's thread), run there once its round
// is done instead of waking a pool thread for each: a frame's way from the socket to the host's
// callback then takes no thread switch. Only strands that allow it are kept (Strand::AllowInline),
// only for posts made inside a Scope on the owner thread, and a strand waits in one place only
// (a list, a pool's queue, or running), so its order and one-at-a-time rule hold.
//
// A kept turn that runs long (a host callback that sleeps) must not hold up what else the owner
// thread serves: a watchdog that sees RunAll take too long calls HandOver with the thread that
// serves from then on; the old owner leaves after the task it runs now, the turns not yet run
// go to their pools' threads, and the strand that ran long stays on its pool from then on.
//
// Threads: Claim, Scope and RunAll on the owner thread; HasKept, Running, HandOver and HandBack on
// any. One mutex guards the list; it is taken after a pool's mutex, never before.
class InlineTurns {
  public:
    using Clock = TaskPool::Clock;

    InlineTurns() = default;
    ~InlineTurns();  // hands back what is kept
    InlineTurns(const InlineTurns&) = delete;
    InlineTurns& operator=(const InlineTurns&) = delete;

    // While it lives, posts made on this thread to strands that allow it are kept in `turns`
    // (when this thread owns it).
    class Scope {
      public:
        explicit Scope(InlineTurns& turns);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        InlineTurns* previous_;
    };

    // The calling thread becomes the owner.
    void Claim();
    bool HasKept() const { return count_.load(std::memory_order_acquire) != 0; }
    // On the owner thread: runs each turn kept before the call, one task each, in the order kept.
    // False when a HandOver took the ownership meanwhile: the thread must stop serving.
    bool RunAll();
    // How long the RunAll in progress has taken; zero when none runs.
    Clock::duration Running() const;
    // `next` owns the list from now on; what waits goes back to the pools; the strand whose task
    // runs now is not kept again.
    void HandOver(std::thread::id next);
    // Every kept turn goes back to its pool (the owner thread ends).
    void HandBack();

  private:
    friend class TaskPool;
    struct Entry {
        TaskPool* pool;
        std::shared_ptr<TaskPool::StrandState> strand;
    };
    // With the pool's mutex held: false when the calling thread does not own the list.
    bool Keep(TaskPool* pool, const std::shared_ptr<TaskPool::StrandState>& strand);
    // With the pool's mutex held: the strand no longer waits here.
    void Remove(const TaskPool::StrandState* strand);
    static void Requeue(std::deque<Entry> entries);

    mutable std::mutex mutex_;
    std::deque<Entry> kept_;  // guarded by mutex_
    std::atomic<std::size_t> count_{0};
    std::thread::id owner_;                           // guarded by mutex_
    bool running_ = false;                            // guarded by mutex_: RunAll in progress
    Clock::time_point since_;                         // guarded by mutex_: when it began
    std::shared_ptr<TaskPool::StrandState> current_;  // guarded by mutex_: the turn it runs
};

// The process-wide pool of the handles' workers (displays, connection steps).
TaskPool& Workers();
// The process-wide pool of the handles' device queries (the alarm polls): exchanges that a slow
// device may hold for seconds, kept off the workers so that they never take the threads that
// carry the frames. Two core threads; spares as for any pool.
TaskPool& Queries();

}  // namespace tessel
