// TaskPool and Strand: a strand's tasks run in post order and never two at once while many
// strands share two threads; Close waits for the running task, only closes from inside it, and
// drops what is queued (delayed tasks too); delayed tasks run when due and not after Cancel; a
// strand whose peers all block still runs (a spare thread starts) and spares end once idle; Join
// ends the threads and the next post starts them again.
#include "threads/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/gate.h"
#include "platform/cpus.h"
#include "support/wait_until.h"

namespace {

using tessel::Strand;
using tessel::TaskPool;
using trelvik_test::WaitUntil;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using trelvik_test::Gate;

// Opens the gate when the test leaves, also on a failed assertion, so that no strand's close
// waits for a task that waits on the gate.
struct OpenOnExit {
    Gate& gate;
    ~OpenOnExit() { gate.Open(); }
};

TEST(StrandOrder, TasksOfEachStrandRunInPostOrderNeverTwoAtOnce) {
    TaskPool pool(2);
    constexpr int kStrands = 16;
    constexpr int kTasks = 300;
    struct Record {
        std::unique_ptr<Strand> strand;
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        std::vector<int> order;  // written by the strand's tasks only
    };
    std::vector<Record> records(kStrands);
    for (Record& r : records) r.strand = std::make_unique<Strand>(pool);
    // Posted from two threads at once, each its own strands, interleaved.
    auto post = [&](int first) {
        for (int i = 0; i < kTasks; ++i)
            for (int s = first; s < kStrands; s += 2) {
                Record& r = records[s];
                ASSERT_TRUE(r.strand->Post([&r, i] {
                    if (r.inside.fetch_add(1) != 0) r.overlaps.fetch_add(1);
                    if (i % 50 == 0) std::this_thread::sleep_for(milliseconds(1));
                    r.order.push_back(i);
                    r.inside.fetch_sub(1);
                }));
            }
    };
    std::thread a(post, 0), b(post, 1);
    a.join();
    b.join();
    std::atomic<int> flushed{0};
    for (Record& r : records) r.strand->Post([&] { flushed.fetch_add(1); });
    ASSERT_TRUE(WaitUntil([&] { return flushed.load() == kStrands; }, 20000));
    for (Record& r : records) {
        r.strand->Close();
        EXPECT_EQ(r.overlaps.load(), 0);
        ASSERT_EQ(r.order.size(), static_cast<size_t>(kTasks));
        for (int i = 0; i < kTasks; ++i) ASSERT_EQ(r.order[i], i);
    }
}

TEST(StrandClose, WaitsForTheRunningTaskAndDropsTheQueuedOnes) {
    TaskPool pool(2);
    Strand strand(pool);
    std::atomic<bool> started{false}, finished{false};
    std::atomic<int> later{0};
    strand.Post([&] {
        started = true;
        std::this_thread::sleep_for(milliseconds(200));
        finished = true;
    });
    for (int i = 0; i < 5; ++i) strand.Post([&] { later.fetch_add(1); });
    strand.PostAfter(milliseconds(50), [&] { later.fetch_add(1); });
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }, 5000));
    strand.Close();
    EXPECT_TRUE(finished.load()) << "Close returned while the task still ran";
    EXPECT_FALSE(strand.Post([&] { later.fetch_add(1); })) << "a closed strand took a task";
    EXPECT_EQ(strand.PostAfter(milliseconds(0), [&] { later.fetch_add(1); }), 0u);
    std::this_thread::sleep_for(milliseconds(150));  // the delayed one would be due by now
    EXPECT_EQ(later.load(), 0);

    strand.Open();
    std::atomic<bool> again{false};
    ASSERT_TRUE(strand.Post([&] { again = true; }));
    EXPECT_TRUE(WaitUntil([&] { return again.load(); }, 5000)) << "reopened strand runs nothing";
}

TEST(StrandClose, FromInsideItsOwnTaskReturnsAtOnce) {
    TaskPool pool(2);
    Strand strand(pool);
    std::atomic<bool> returned{false}, next{false};
    std::atomic<bool> wasInside{false};
    strand.Post([&] {
        wasInside = strand.RunningHere();
        strand.Close();  // would wait for itself forever if it waited
        returned = true;
    });
    strand.Post([&] { next = true; });
    ASSERT_TRUE(WaitUntil([&] { return returned.load(); }, 5000));
    EXPECT_TRUE(wasInside.load());
    EXPECT_FALSE(strand.RunningHere()) << "the test's thread runs no task";
    strand.Close();  // from outside: the task has ended, nothing waits
    EXPECT_FALSE(next.load()) << "the task queued behind the close ran";
}

TEST(StrandTimers, DelayedTasksRunWhenDueInOrderAndCancelledOnesNever) {
    TaskPool pool(2);
    Strand strand(pool);
    std::mutex mutex;
    std::vector<int> ran;
    auto note = [&](int n) {
        return [&, n] {
            std::lock_guard<std::mutex> guard(mutex);
            ran.push_back(n);
        };
    };
    const auto t0 = Clock::now();
    std::atomic<int64_t> lateMs{-1};
    strand.PostAfter(milliseconds(120), [&] {
        lateMs = std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
        note(3)();
    });
    const uint64_t cancelled = strand.PostAfter(milliseconds(60), note(99));
    strand.PostAfter(milliseconds(80), note(2));
    strand.Post(note(1));
    strand.Cancel(cancelled);
    strand.Cancel(0);  // harmless
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(mutex);
            return ran.size() >= 3;
        },
        5000));
    std::this_thread::sleep_for(milliseconds(50));
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_GE(lateMs.load(), 120) << "a delayed task ran before it was due";
}

// Both core threads block in tasks of their own strands: a third strand's tasks still run (on a
// spare), and the spares end once nothing needs them.
TEST(PoolSpares, StartWhileEveryThreadBlocksAndEndWhenIdle) {
    TaskPool pool(2);
    EXPECT_EQ(pool.CoreThreads(), 2u);
    Gate gate;
    Strand slowA(pool), slowB(pool), other(pool);
    OpenOnExit guard{gate};
    std::atomic<int> blocked{0};
    for (Strand* s : {&slowA, &slowB})
        s->Post([&] {
            blocked.fetch_add(1);
            gate.Wait();
        });
    ASSERT_TRUE(WaitUntil([&] { return blocked.load() == 2; }, 5000));
    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i) other.Post([&] { ran.fetch_add(1); });
    // A delayed task needs a free thread too.
    other.PostAfter(milliseconds(10), [&] { ran.fetch_add(1); });
    const bool ranWhileBlocked = WaitUntil([&] { return ran.load() == 21; }, 5000);
    const size_t threadsWhileBlocked = pool.ThreadCount();
    gate.Open();
    ASSERT_TRUE(ranWhileBlocked) << "a strand waited for the blocked ones";
    EXPECT_GT(threadsWhileBlocked, 2u);
    EXPECT_TRUE(WaitUntil([&] { return pool.ThreadCount() == 2; },
                          static_cast<int>(tessel::kSpareIdle.count()) + 5000))
        << "the spares stayed after their work ended";
}

// The threads idle when the strands come: both are woken for the first two, which block, and
// the third still gets a spare (the wake-ups counted idle threads that then went elsewhere).
TEST(PoolSpares, StartWhenIdleThreadsAreTakenByBlockingStrands) {
    for (int round = 0; round < 20; ++round) {
        TaskPool pool(2);
        Gate gate;
        Strand warm(pool), slowA(pool), slowB(pool), other(pool);
        OpenOnExit guard{gate};
        std::atomic<bool> warmed{false}, ran{false};
        warm.Post([&] { warmed = true; });
        ASSERT_TRUE(WaitUntil([&] { return warmed.load(); }, 5000));
        std::this_thread::sleep_for(milliseconds(5));  // both threads wait for work again
        slowA.Post([&] { gate.Wait(); });
        slowB.Post([&] { gate.Wait(); });
        other.Post([&] { ran = true; });
        EXPECT_TRUE(WaitUntil([&] { return ran.load(); }, 5000)) << "round " << round;
        gate.Open();
        if (!ran) break;
    }
}

TEST(PoolSpares, NeverMoreThreadsThanTheCap) {
    TaskPool pool(2, 4);
    Gate gate;
    std::vector<std::unique_ptr<Strand>> strands;
    std::atomic<int> blocked{0};
    for (int i = 0; i < 8; ++i) {
        strands.push_back(std::make_unique<Strand>(pool));
        strands.back()->Post([&] {
            blocked.fetch_add(1);
            gate.Wait();
        });
    }
    OpenOnExit guard{gate};
    ASSERT_TRUE(WaitUntil([&] { return blocked.load() == 4; }, 5000));
    std::this_thread::sleep_for(milliseconds(100));  // many spare checks later
    EXPECT_EQ(blocked.load(), 4);
    EXPECT_EQ(pool.ThreadCount(), 4u);
    gate.Open();
    EXPECT_TRUE(WaitUntil([&] { return blocked.load() == 8; }, 5000));
}

TEST(PoolJoin, EndsTheThreadsAndTheNextPostStartsThemAgain) {
    TaskPool pool(2);
    Strand strand(pool);
    std::atomic<int> ran{0};
    strand.Post([&] { ran.fetch_add(1); });
    ASSERT_TRUE(WaitUntil([&] { return ran.load() == 1; }, 5000));
    pool.Join();
    EXPECT_EQ(pool.ThreadCount(), 0u);
    strand.Post([&] { ran.fetch_add(1); });
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 2; }, 5000));
    EXPECT_EQ(pool.ThreadCount(), 2u);
    // A delayed task still waiting when the pool is joined runs after it.
    strand.PostAfter(milliseconds(100), [&] { ran.fetch_add(1); });
    pool.Join();
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 3; }, 5000));
}

TEST(PoolJoin, AStrandClosedWhileItWaitedForAThreadLeavesNoThreadBehind) {
    TaskPool pool(2);
    Strand first(pool), second(pool), waiting(pool);
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> blocked{0};
    auto block = [&] {
        blocked.fetch_add(1);
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return release; });
    };
    first.Post(block);
    second.Post(block);
    ASSERT_TRUE(WaitUntil([&] { return blocked.load() == 2; }, 5000));
    // Both threads are taken: this strand waits for one, and is closed while it waits.
    std::atomic<bool> ran{false};
    waiting.Post([&] { ran.store(true); });
    waiting.Close();
    std::thread joiner([&] { pool.Join(); });
    // The join has asked the threads to end before they come back from their tasks.
    std::this_thread::sleep_for(milliseconds(50));
    {
        std::lock_guard<std::mutex> guard(mutex);
        release = true;
    }
    cv.notify_all();
    joiner.join();
    EXPECT_EQ(pool.ThreadCount(), 0u);
    EXPECT_FALSE(ran.load());
}

TEST(PoolSize, CoreThreadsComeFromTheUsableCpus) {
    EXPECT_GE(platform::UsableCpus(), 1u);
    TaskPool defaults;
    EXPECT_EQ(defaults.CoreThreads(), std::max<size_t>(platform::UsableCpus(), 2));
    TaskPool one(1);
    EXPECT_EQ(one.CoreThreads(), tessel::kLeastCoreThreads);
}

}  // namespace
