// Turns kept by a pool's loop thread: a strand's turn posted from a round runs on that thread
// after it; one that blocks has its loop taken over by another thread within about
// kTakeoverAfterMs, so the loop's sockets, timers and posts and the other kept turns go on;
// call() from inside a kept turn runs at once, before a takeover on this thread and after one on
// the thread that serves the loop now; the threads left behind are joined.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "support/gate.h"
#include "support/wait_until.h"
#include "rtsp/event_loop.h"
#include "rtsp/loop_pool.h"
#include "threads/task_pool.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

bool WaitFor(const std::atomic<bool>& flag, milliseconds limit) {
    return trelvik_test::WaitUntil([&] { return flag.load(); }, static_cast<int>(limit.count()));
}

using trelvik_test::Gate;

class KeptTurns : public ::testing::Test {
  protected:
    void SetUp() override {
        lease_ = loops_.acquire();
        ASSERT_TRUE(lease_);
        slow_.AllowInline(true);
        quick_.AllowInline(true);
    }
    void TearDown() override {
        gate_.Open();
        slow_.Close();
        quick_.Close();
        lease_.release();
        EXPECT_TRUE(loops_.join());
        EXPECT_EQ(loops_.runningThreads(), 0u);
    }
    rtsp::EventLoop& loop() { return lease_.loop(); }
    // Posts `task` to `strand` from inside a round of the loop, as a socket's handler does.
    void PostFromRound(tessel::Strand& strand, std::function<void()> task) {
        loop().post([&strand, task] { strand.Post(task); });
    }

    tessel::TaskPool workers_{2};
    rtsp::LoopPool loops_{1};
    rtsp::LoopPool::Lease lease_;
    tessel::Strand slow_{workers_}, quick_{workers_};
    Gate gate_;
};

TEST_F(KeptTurns, ATurnPostedFromARoundRunsOnTheLoopsThread) {
    std::atomic<bool> ran{false}, onLoopThread{false};
    std::thread::id loopThread, turnThread;
    loop().call([&] { loopThread = std::this_thread::get_id(); });
    PostFromRound(quick_, [&] {
        turnThread = std::this_thread::get_id();
        onLoopThread = rtsp::EventLoop::ServingThread();
        ran = true;
    });
    ASSERT_TRUE(WaitFor(ran, milliseconds(5000)));
    EXPECT_TRUE(onLoopThread.load());
    EXPECT_EQ(turnThread, loopThread) << "the turn went to a pool thread";
}

TEST_F(KeptTurns, ABlockedTurnHasItsLoopTakenOverAndTheRestGoesOn) {
    std::atomic<bool> blocked{false}, quickRan{false};
    PostFromRound(slow_, [&] {
        blocked = true;
        gate_.Wait();
    });
    // Kept behind the slow turn in the same round.
    PostFromRound(quick_, [&] { quickRan = true; });
    ASSERT_TRUE(WaitFor(blocked, milliseconds(5000)));
    // The loop serves again: a post and a timer run while the turn still blocks.
    std::atomic<bool> posted{false}, timed{false};
    const Clock::time_point asked = Clock::now();
    loop().post([&] { posted = true; });
    loop().post([&] { loop().schedule(1000, [&] { timed = true; }); });
    EXPECT_TRUE(WaitFor(posted, milliseconds(5000)));
    EXPECT_LT(Clock::now() - asked, milliseconds(rtsp::kTakeoverAfterMs + 1000));
    EXPECT_TRUE(WaitFor(timed, milliseconds(5000)));
    EXPECT_TRUE(WaitFor(quickRan, milliseconds(5000))) << "the turn kept behind waited";
    EXPECT_EQ(loops_.takeovers(), 1u);
    // The slow strand now runs on the workers; the quick one is kept by the new thread.
    std::atomic<bool> slowAgain{false}, slowOnLoop{true}, quickAgain{false}, quickOnLoop{false};
    PostFromRound(slow_, [&] {
        slowOnLoop = rtsp::EventLoop::ServingThread();
        slowAgain = true;
    });
    PostFromRound(quick_, [&] {
        quickOnLoop = rtsp::EventLoop::ServingThread();
        quickAgain = true;
    });
    EXPECT_TRUE(WaitFor(quickAgain, milliseconds(5000)));
    EXPECT_TRUE(quickOnLoop.load());
    gate_.Open();
    EXPECT_TRUE(WaitFor(slowAgain, milliseconds(5000)));
    EXPECT_FALSE(slowOnLoop.load()) << "the strand that blocked was kept again";
}

TEST_F(KeptTurns, CallFromInsideATurnRunsAtOnceBeforeAndAfterATakeover) {
    std::atomic<bool> done{false};
    std::thread::id turnThread, firstCall;
    bool firstOnLoop = false, secondOnLoop = false;
    PostFromRound(quick_, [&] {
        turnThread = std::this_thread::get_id();
        // As a stop from inside a callback: the loop is this thread's, between its rounds.
        loop().call([&] {
            firstCall = std::this_thread::get_id();
            firstOnLoop = loop().onLoopThread();
        });
        // Held until another thread took the loop over: the call still runs at once.
        const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
        while (loops_.takeovers() == 0 && Clock::now() < end)
            std::this_thread::sleep_for(milliseconds(5));
        loop().call([&] { secondOnLoop = loop().onLoopThread(); });
        done = true;
    });
    ASSERT_TRUE(WaitFor(done, milliseconds(10000)));
    EXPECT_EQ(firstCall, turnThread);
    EXPECT_TRUE(firstOnLoop);
    EXPECT_EQ(loops_.takeovers(), 1u);
    // On the new thread, or here while that one was between its rounds: never two at once.
    EXPECT_TRUE(secondOnLoop);
}

}  // namespace
