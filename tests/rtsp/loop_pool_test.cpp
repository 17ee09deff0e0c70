// Event loops shared among clients: handlers posted from other threads, the fairness of one
// round (a busy socket, a timer or a posted handler that renews itself cannot starve the rest),
// and the pool that places leases on its loops and joins and restarts its threads.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "rtsp/event_loop.h"
#include "rtsp/loop_pool.h"

namespace {

constexpr auto kWait = std::chrono::seconds(5);

// A connected pair of stream sockets, both ends owned.
struct SocketPair {
    platform::UniqueSocket near;
    platform::UniqueSocket far;
    SocketPair() {
        platform::SocketHandle a = platform::kInvalidSocket, b = platform::kInvalidSocket;
        EXPECT_TRUE(platform::OpenStreamPair(&a, &b));
        near.reset(a);
        far.reset(b);
        platform::SetNonBlocking(near.get(), true);
    }
};

TEST(EventLoopPost, HandlersFromOtherThreadsRunOnTheLoopInTheirOrder) {
    rtsp::EventLoop loop;
    ASSERT_TRUE(loop.valid());
    std::atomic<char> stop{0};
    std::thread runner([&] { loop.run(stop); });
    constexpr int kPosters = 4;
    constexpr int kEach = 200;
    std::vector<std::vector<int>> seen(kPosters);  // loop thread only until it is joined
    std::atomic<int> offLoop{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                loop.post([&, p, i] {
                    if (!loop.onLoopThread()) ++offLoop;
                    seen[p].push_back(i);
                });
            }
        });
    }
    for (auto& t : posters) t.join();
    // call returns after its handler ran, and after everything posted before it.
    bool called = false;
    loop.call([&] { called = loop.onLoopThread(); });
    EXPECT_TRUE(called);
    EXPECT_FALSE(loop.onLoopThread());
    stop = 1;
    loop.wake();
    runner.join();
    EXPECT_EQ(offLoop.load(), 0);
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(kEach)) << p;
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[p][i], i) << p;
    }
}

TEST(EventLoopPost, CallOnTheLoopThreadRunsInlineAndPostWakesAnIdleLoop) {
    rtsp::EventLoop loop;
    std::atomic<char> stop{0};
    // No socket, no timer: only the wake-up of post can end the loop's wait.
    std::thread runner([&] { loop.run(stop); });
    std::promise<std::vector<int>> order;
    loop.post([&] {
        std::vector<int> steps{1};
        loop.call([&] { steps.push_back(2); });  // would wait for itself if it were posted
        steps.push_back(3);
        order.set_value(steps);
    });
    auto future = order.get_future();
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::vector<int>{1, 2, 3}));
    stop = 1;
    loop.wake();
    runner.join();
}

// A socket that is always readable (its handler never drains it), a timer and a posted handler
// that renew themselves for "now": another socket's byte is still served in the first round,
// and each renewing one runs once per round.
TEST(EventLoopFairness, NothingThatRenewsItselfStarvesAnotherSocket) {
    rtsp::EventLoop loop;
    SocketPair busy;
    SocketPair quiet;
    std::vector<char> flood(4096, 'x');
    ASSERT_GT(platform::SendBytes(busy.far.get(), flood.data(), flood.size()), 0);
    int busyRuns = 0, timerRuns = 0, postedRuns = 0, quietRuns = 0;
    loop.watchReadable(busy.near.get(), [&] {
        ++busyRuns;
        char one;
        platform::ReceiveBytes(busy.near.get(), &one, 1);  // 4095 bytes stay: readable again
    });
    loop.watchReadable(quiet.near.get(), [&] {
        ++quietRuns;
        char buffer[16];
        platform::ReceiveBytes(quiet.near.get(), buffer, sizeof buffer);
    });
    std::function<void()> renewTimer = [&] {
        ++timerRuns;
        loop.schedule(0, renewTimer);
    };
    std::function<void()> renewPost = [&] {
        ++postedRuns;
        loop.post(renewPost);
    };
    loop.schedule(0, renewTimer);
    loop.post(renewPost);
    ASSERT_EQ(platform::SendBytes(quiet.far.get(), "q", 1), 1);
    loop.runOnce(0);
    EXPECT_EQ(quietRuns, 1);
    EXPECT_EQ(busyRuns, 1);
    EXPECT_EQ(timerRuns, 1);
    EXPECT_EQ(postedRuns, 1);
    for (int i = 0; i < 5; ++i) loop.runOnce(0);
    EXPECT_EQ(busyRuns, 6);
    EXPECT_EQ(timerRuns, 6);
    EXPECT_EQ(postedRuns, 6);
    loop.unwatch(busy.near.get());
    loop.unwatch(quiet.near.get());
}

// A socket closed while still watched (a careless owner) and its number given to a new socket:
// watching the new one works, and a removed watch is never called again.
TEST(EventLoopWatches, ANumberReusedAfterACloseIsWatchedAfreshAndUnwatchIsFinal) {
    rtsp::EventLoop loop;
    auto first = std::make_unique<SocketPair>();
    const platform::SocketHandle number = first->near.get();
    int oldRuns = 0;
    loop.watchReadable(number, [&] { ++oldRuns; });
    first.reset();  // closed without unwatch
    SocketPair second;
    ASSERT_EQ(second.near.get(), number) << "the system did not give the number again";
    int newRuns = 0;
    loop.watchReadable(number, [&] {
        ++newRuns;
        char buffer[8];
        platform::ReceiveBytes(second.near.get(), buffer, sizeof buffer);
    });
    ASSERT_EQ(platform::SendBytes(second.far.get(), "x", 1), 1);
    loop.runOnce(1000);
    EXPECT_EQ(newRuns, 1);
    EXPECT_EQ(oldRuns, 0);
    loop.unwatch(number);
    ASSERT_EQ(platform::SendBytes(second.far.get(), "y", 1), 1);
    loop.runOnce(50);
    EXPECT_EQ(newRuns, 1);
}

TEST(LoopPool, LeasesGoToTheLeastLoadedLoopAndComeBack) {
    rtsp::LoopPool pool(2);
    ASSERT_EQ(pool.size(), 2u);
    EXPECT_EQ(pool.runningThreads(), 0u) << "no thread before the first lease";
    std::vector<rtsp::LoopPool::Lease> leases;
    for (int i = 0; i < 5; ++i) {
        leases.push_back(pool.acquire());
        ASSERT_TRUE(leases.back());
    }
    EXPECT_EQ(pool.loads(), (std::vector<size_t>{3, 2}));
    EXPECT_EQ(pool.runningThreads(), 2u);
    EXPECT_NE(&leases[0].loop(), &leases[1].loop());
    EXPECT_EQ(&leases[0].loop(), &leases[2].loop());
    // Two of loop 0 given back: the next two go there.
    leases[0].release();
    leases[2] = rtsp::LoopPool::Lease();
    EXPECT_EQ(pool.loads(), (std::vector<size_t>{1, 2}));
    rtsp::LoopPool::Lease next = pool.acquire();
    EXPECT_EQ(&next.loop(), &leases[4].loop());
    EXPECT_EQ(pool.loads(), (std::vector<size_t>{2, 2}));
    // A moved lease counts once.
    rtsp::LoopPool::Lease moved = std::move(next);
    EXPECT_FALSE(next);
    EXPECT_EQ(pool.loads(), (std::vector<size_t>{2, 2}));
    moved.release();
    moved.release();
    EXPECT_EQ(pool.loads(), (std::vector<size_t>{1, 2}));
}

TEST(LoopPool, ThreadsAreJoinedOnlyWhenIdleAndStartAgainOnUse) {
    rtsp::LoopPool pool(2);
    rtsp::LoopPool::Lease lease = pool.acquire();
    ASSERT_TRUE(lease);
    bool ran = false;
    lease.loop().call([&] { ran = lease.loop().onLoopThread(); });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(pool.join()) << "a lease is held";
    EXPECT_EQ(pool.runningThreads(), 1u);
    // From a loop thread the pool cannot join itself.
    bool joinedFromLoop = true;
    lease.loop().call([&] { joinedFromLoop = pool.join(); });
    EXPECT_FALSE(joinedFromLoop);
    lease.release();
    EXPECT_TRUE(pool.join());
    EXPECT_EQ(pool.runningThreads(), 0u);
    EXPECT_TRUE(pool.join()) << "joining a stopped pool is harmless";
    // The next lease starts a thread again, and its loop serves.
    lease = pool.acquire();
    ASSERT_TRUE(lease);
    EXPECT_EQ(pool.runningThreads(), 1u);
    ran = false;
    lease.loop().call([&] { ran = lease.loop().onLoopThread(); });
    EXPECT_TRUE(ran);
}

TEST(LoopPool, TheProcessPoolHasALoopPerUsableCpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(rtsp::EventLoops().size(), static_cast<size_t>(CPU_COUNT(&set)));
}

}  // namespace
