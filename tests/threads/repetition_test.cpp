// CRepetition: Repetition runs over and over on its own thread until exit; DestroyThread joins,
// also after the worker ended itself, and is safe to call when nothing runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "threads/mutex.h"
#include "threads/repetition.h"

namespace {

// Counts its calls and, when exitAfter is above 0, asks for its own exit from inside Repetition.
// With 3, the third call raises count to 3 and sets the exit; the default of -1 leaves the ending
// to DestroyThread.
class CountingWorker : public tessel::CRepetition {
public:
    explicit CountingWorker(int exitAfter = -1) : exitAfter_(exitAfter) {}
    // Joined here and not left to the base class: once this destructor is over, count and threadId
    // are gone and the override can no longer be called.
    ~CountingWorker() override { DestroyThread(); }

    int Repetition() override {
        // Stored before count goes up, so a test that has seen WaitFor succeed reads an id that is
        // already set.
        threadId = std::this_thread::get_id();
        int n = ++count;
        if (exitAfter_ > 0 && n >= exitAfter_) SetExit(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
    // Waits (bounded) until Repetition ran at least n times.
    bool WaitFor(int n) {
        // At most 2000 pauses of at least 1 ms each. The loop ends for either reason, so the count
        // is read again for the result.
        for (int i = 0; i < 2000 && count.load() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return count.load() >= n;
    }

    std::atomic<int> count{0};
    std::atomic<std::thread::id> threadId{};

private:
    int exitAfter_;
};

TEST(CRepetition, RepeatsOnItsOwnThreadUntilDestroyed) {
    CountingWorker worker;
    ASSERT_TRUE(worker.CreateThread(true, 0));
    ASSERT_TRUE(worker.WaitFor(5));
    EXPECT_NE(worker.threadId.load(), std::this_thread::get_id());
    EXPECT_TRUE(worker.IsRunning());
    worker.DestroyThread();
    EXPECT_FALSE(worker.IsRunning());
    int after = worker.count.load();
    // A worker still running pauses about 1 ms per call, so 20 ms would leave it time to move the
    // count.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(worker.count.load(), after) << "no Repetition after DestroyThread returned";
}

TEST(CRepetition, SelfExitThenDestroyIsSafe) {
    CountingWorker worker(3);
    ASSERT_TRUE(worker.CreateThread(true, 0));
    // Waits on IsRunning and not on the count, which reaches 3 while the third call is still under
    // way.
    for (int i = 0; i < 2000 && worker.IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(worker.count.load(), 3) << "no further call begins once exit is set";
    worker.DestroyThread();
    worker.DestroyThread();
    EXPECT_EQ(worker.count.load(), 3);
}

TEST(CRepetition, DestroyWithoutCreateAndTwiceIsHarmless) {
    CountingWorker worker;
    worker.DestroyThread();
    ASSERT_TRUE(worker.CreateThread(true, 0));
    ASSERT_TRUE(worker.WaitFor(3)) << "an exit asked for before the thread existed is not kept";
    // This worker has no exit limit, so the first thread is sure to be still there when the second
    // is asked for.
    EXPECT_FALSE(worker.CreateThread(true, 0)) << "one thread at a time";
    worker.DestroyThread();
    worker.DestroyThread();
    EXPECT_FALSE(worker.IsRunning());
}

TEST(CRepetition, RestartsAfterASelfExit) {
    CountingWorker worker(2);
    ASSERT_TRUE(worker.CreateThread(true, 0));
    for (int i = 0; i < 2000 && worker.IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(worker.IsRunning());
    ASSERT_TRUE(worker.CreateThread(true, 0)) << "the ended thread is reaped, a new one starts";
    // count is not reset between runs: the first thread stops at 2, and the new one needs a single
    // call to reach 3, which asks for the exit again.
    ASSERT_TRUE(worker.WaitFor(3));
    worker.DestroyThread();
}

// A blocking Repetition (like an event loop) ends when its own exit hook wakes it.
class BlockingWorker : public tessel::CRepetition {
public:
    ~BlockingWorker() override { DestroyThread(); }
    int Repetition() override {
        std::unique_lock<std::mutex> lock(mutex_);
        entered = true;
        // The wait gives up mutex_ only as it goes to sleep, and Exit sets stop_ under the same
        // mutex, so a wake-up cannot slip in between the check and the sleep.
        woken_.wait(lock, [this] { return stop_; });
        return 0;
    }
    void Exit() override {
        CRepetition::Exit();
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        woken_.notify_all();
    }
    std::atomic<bool> entered{false};

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    // Not reset after Exit, so a later Repetition on this object returns at once.
    bool stop_ = false;
};

TEST(CRepetition, DestroyWakesABlockedWorkerThroughExit) {
    BlockingWorker worker;
    ASSERT_TRUE(worker.CreateThread(true, 0));
    for (int i = 0; i < 2000 && !worker.entered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(worker.entered);
    worker.DestroyThread();
    EXPECT_FALSE(worker.IsRunning());
}

TEST(ReadWriteMutex, ManyReadersOrOneWriter) {
    tessel::ReadWriteMutex lock;
    std::atomic<int> readers{0}, maxReaders{0}, writersInside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Thread 0 writes on every tenth round, 20 times in 200; the other rounds and
                // threads read.
                if (t == 0 && i % 10 == 0) {
                    tessel::WriteGuard g(lock);
                    if (readers.load() != 0 || writersInside.fetch_add(1) != 0) overlap = true;
                    writersInside.fetch_sub(1);
                } else {
                    tessel::ReadGuard g(lock);
                    int now = readers.fetch_add(1) + 1;
                    if (writersInside.load() != 0) overlap = true;
                    int seen = maxReaders.load();
                    // A failed exchange reloads seen. With now 3 and seen 2, if another thread has
                    // stored 4, seen becomes 4 and the loop ends without lowering the maximum.
                    while (now > seen && !maxReaders.compare_exchange_weak(seen, now)) {
                    }
                    std::this_thread::yield();
                    readers.fetch_sub(1);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlap.load());
    // Asks for one reader only, since the scheduler may never let two overlap.
    EXPECT_GE(maxReaders.load(), 1);
}

TEST(ThreadMutex, ExcludesOthers) {
    tessel::ThreadMutex mutex;
    // A plain int, so that the mutex alone protects it: 4 threads of 10000 steps must give 40000.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                tessel::MutexGuard g(mutex);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

}  // namespace
