// InlineTurns: posts made inside a Scope on the owner thread to strands that allow it are kept
// and run by RunAll on that thread, in post order, one at a time, never by a pool thread; other
// posts go to the pool; Close drops a kept turn and waits for one being run; HandOver while a
// kept turn runs sends the turns not yet run to the pool at once, keeps the slow strand off the
// list from then on, and makes the old owner's RunAll return false.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/gate.h"
#include "support/wait_until.h"
#include "threads/task_pool.h"

namespace {

using tessel::InlineTurns;
using tessel::Strand;
using tessel::TaskPool;
using trelvik_test::WaitUntil;
using std::chrono::milliseconds;

// Where and in which order tasks ran.
struct Runs {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    void Add(int n) {
        std::lock_guard<std::mutex> guard(mutex);
        order.push_back(n);
        threads.push_back(std::this_thread::get_id());
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> guard(mutex);
        return order.size();
    }
};

using trelvik_test::Gate;

TEST(InlineTurns, KeptTurnsRunOnTheOwnerInPostOrderAndOthersOnThePool) {
    TaskPool pool(2);
    InlineTurns turns;
    turns.Claim();
    Strand kept(pool), pooled(pool);
    kept.AllowInline(true);
    Runs keptRuns, pooledRuns;
    {
        InlineTurns::Scope scope(turns);
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(kept.Post([&, i] { keptRuns.Add(i); }));
        ASSERT_TRUE(pooled.Post([&] { pooledRuns.Add(0); }));
    }
    // Outside the scope a post to the same strand is queued behind the kept ones, not apart.
    ASSERT_TRUE(kept.Post([&] { keptRuns.Add(5); }));
    EXPECT_TRUE(turns.HasKept());
    ASSERT_TRUE(WaitUntil([&] { return pooledRuns.Count() == 1; }, 5000));
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(keptRuns.Count(), 0u) << "a pool thread ran a kept turn";
    // One turn is one task; the rest waits for the next rounds, still on this thread.
    for (int round = 0; round < 10 && turns.HasKept(); ++round) ASSERT_TRUE(turns.RunAll());
    EXPECT_FALSE(turns.HasKept());
    std::lock_guard<std::mutex> guard(keptRuns.mutex);
    EXPECT_EQ(keptRuns.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (std::thread::id id : keptRuns.threads) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_NE(pooledRuns.threads[0], std::this_thread::get_id());
}

TEST(InlineTurns, OnlyTheOwnerKeepsTurns) {
    TaskPool pool(2);
    InlineTurns turns;
    Strand strand(pool);
    strand.AllowInline(true);
    Runs runs;
    std::thread other([&] { turns.Claim(); });
    other.join();
    {
        // This thread is in a scope of the list but does not own it: the pool runs the task.
        InlineTurns::Scope scope(turns);
        ASSERT_TRUE(strand.Post([&] { runs.Add(0); }));
    }
    EXPECT_FALSE(turns.HasKept());
    EXPECT_FALSE(turns.RunAll()) << "RunAll on a thread that does not own the list";
    ASSERT_TRUE(WaitUntil([&] { return runs.Count() == 1; }, 5000));
}

TEST(InlineTurns, CloseDropsAKeptTurnAndOpenTakesTasksAgain) {
    TaskPool pool(2);
    InlineTurns turns;
    turns.Claim();
    Strand strand(pool);
    strand.AllowInline(true);
    Runs runs;
    {
        InlineTurns::Scope scope(turns);
        ASSERT_TRUE(strand.Post([&] { runs.Add(0); }));
    }
    ASSERT_TRUE(turns.HasKept());
    strand.Close();
    EXPECT_FALSE(turns.HasKept()) << "a closed strand still waits in the list";
    EXPECT_TRUE(turns.RunAll());
    strand.Open();
    {
        InlineTurns::Scope scope(turns);
        ASSERT_TRUE(strand.Post([&] { runs.Add(1); }));
    }
    EXPECT_TRUE(turns.RunAll());
    std::lock_guard<std::mutex> guard(runs.mutex);
    EXPECT_EQ(runs.order, std::vector<int>{1});
}

TEST(InlineTurns, CloseFromAnotherThreadWaitsForTheKeptTurnThatRuns) {
    TaskPool pool(2);
    InlineTurns turns;
    turns.Claim();
    Strand strand(pool);
    strand.AllowInline(true);
    Gate gate;
    std::atomic<bool> inside{false}, finished{false};
    {
        InlineTurns::Scope scope(turns);
        ASSERT_TRUE(strand.Post([&] {
            inside = true;
            gate.Wait();
            finished = true;
        }));
    }
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        while (!inside) std::this_thread::sleep_for(milliseconds(1));
        strand.Close();
        closed = true;
        EXPECT_TRUE(finished.load()) << "Close returned while the kept turn still ran";
    });
    std::thread opener([&] {
        while (!inside) std::this_thread::sleep_for(milliseconds(1));
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_FALSE(closed.load());
        gate.Open();
    });
    EXPECT_TRUE(turns.RunAll());
    closer.join();
    opener.join();
    EXPECT_TRUE(closed.load());
}

TEST(InlineTurns, HandOverSendsWaitingTurnsToThePoolAndTheSlowStrandStaysThere) {
    TaskPool pool(2);
    InlineTurns turns;
    Strand slow(pool), quick(pool);
    slow.AllowInline(true);
    quick.AllowInline(true);
    Gate gate;
    std::atomic<bool> inside{false};
    Runs quickRuns, slowRuns;
    std::atomic<bool> stillMine{true};
    std::thread owner([&] {
        turns.Claim();
        {
            InlineTurns::Scope scope(turns);
            EXPECT_TRUE(slow.Post([&] {
                inside = true;
                gate.Wait();
                slowRuns.Add(0);
            }));
            EXPECT_TRUE(quick.Post([&] { quickRuns.Add(0); }));
        }
        stillMine = turns.RunAll();
        // The old owner's posts are no longer kept.
        InlineTurns::Scope scope(turns);
        EXPECT_TRUE(quick.Post([&] { quickRuns.Add(1); }));
    });
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }, 5000));
    EXPECT_GT(turns.Running(), std::chrono::nanoseconds(0));
    turns.HandOver(std::this_thread::get_id());
    // The quick strand's turn runs on the pool while the slow one still blocks.
    EXPECT_TRUE(WaitUntil([&] { return quickRuns.Count() == 1; }, 5000))
        << "the waiting turn waited for the slow one";
    EXPECT_EQ(slowRuns.Count(), 0u);
    Strand fresh(pool);
    fresh.AllowInline(true);
    Runs freshRuns;
    {
        // The slow strand is no longer kept, even by the new owner; another strand is.
        InlineTurns::Scope scope(turns);
        ASSERT_TRUE(slow.Post([&] { slowRuns.Add(1); }));
        ASSERT_TRUE(fresh.Post([&] { freshRuns.Add(0); }));
    }
    gate.Open();
    owner.join();
    EXPECT_FALSE(stillMine.load()) << "RunAll went on after the hand-over";
    EXPECT_TRUE(WaitUntil([&] { return slowRuns.Count() == 2 && quickRuns.Count() == 2; }, 5000));
    EXPECT_TRUE(turns.HasKept()) << "the new owner keeps no turn";
    EXPECT_TRUE(turns.RunAll());
    std::lock_guard<std::mutex> guard(slowRuns.mutex);
    EXPECT_EQ(slowRuns.order, (std::vector<int>{0, 1}));
    EXPECT_NE(slowRuns.threads[1], std::this_thread::get_id());
    std::lock_guard<std::mutex> quickGuard(quickRuns.mutex);
    EXPECT_EQ(quickRuns.order, (std::vector<int>{0, 1}));
    std::lock_guard<std::mutex> freshGuard(freshRuns.mutex);
    ASSERT_EQ(freshRuns.threads.size(), 1u);
    EXPECT_EQ(freshRuns.threads[0], std::this_thread::get_id());
}

TEST(InlineTurns, WhatIsKeptWhenTheListGoesRunsOnThePool) {
    TaskPool pool(2);
    Strand strand(pool);
    strand.AllowInline(true);
    Runs runs;
    {
        InlineTurns turns;
        turns.Claim();
        InlineTurns::Scope scope(turns);
        ASSERT_TRUE(strand.Post([&] { runs.Add(0); }));
    }
    EXPECT_TRUE(WaitUntil([&] { return runs.Count() == 1; }, 5000));
}

}  // namespace
