// What the live handle keeps across its threads, driven by scripted clients: the messages of one
// handle never overlap whatever threads send them, a shortened reconnect pause takes effect
// within one worker step, and a success reported at once by a new client leaves the link state
// "connected".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "live_handle_fixture.h"

namespace {

using namespace session_test;
using rtsp_access::RtspAccessImp;
using trelvik_test::ClientPlan;
using trelvik_test::ClientScript;

std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "trelvik-mends-" + std::to_string(::getpid()) + "/" + name;
}

// Snapshots asked for on three host threads at once while the handle's own threads send too:
// a message callback that takes its time is never entered twice at the same time, and every
// message arrives.
TEST_F(LiveHandle, MessagesOfOneHandleNeverOverlap) {
    ClientScript& script = NewScript({Success()});  // connected, nothing decoded: snapshots fail
    RtspAccessImp& live = Make(script, Login());
    live.SetDecodeCallback(IgnoreDecoded, 0);  // decoding: answered at once
    ASSERT_EQ(live.Start(), 0);
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, 2000));
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    host_.hook = [&](int32_t, intptr_t) {
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        inside.fetch_sub(1);
    };
    constexpr int kThreads = 3;
    constexpr int kEach = 25;
    std::vector<std::thread> hosts;
    for (int t = 0; t < kThreads; ++t)
        hosts.emplace_back([&live, t] {
            const std::string path = TempPath("shot" + std::to_string(t) + ".jpg");
            for (int i = 0; i < kEach; ++i) live.CapturePicture(path.c_str(), 0);
        });
    for (std::thread& host : hosts) host.join();
    EXPECT_TRUE(WaitForCode(MSG_SNAPSHOT_FAILED, kThreads * kEach, 5000));
    EXPECT_EQ(overlaps.load(), 0);
    live.Stop();
    EXPECT_EQ(host_.Count(MSG_SNAPSHOT_FAILED), kThreads * kEach) << "none lost";
}

// A pause of 60 s shortened to 0 (3 s with the fixed extra) a second later: the next attempt
// comes about 3 s after the first, not 63 s.
TEST_F(LiveHandle, ShortenedReconnectPauseTakesEffectWithinAStep) {
    platform::GlobalSettings().reconnectPause.store(60);
    platform::GlobalSettings().reconnectBudget.store(-1);
    ClientScript& script = NewScript({Failure()});
    RtspAccessImp& live = Make(script, Login());
    ASSERT_EQ(live.Start(), 0);
    ASSERT_TRUE(host_.WaitFor([&] { return script.created.load() == 1; }, 1000));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    platform::GlobalSettings().reconnectPause.store(0);
    // Due 3 s after the first attempt; one step (500 ms) late at most, and some slack.
    ASSERT_TRUE(host_.WaitFor([&] { return script.created.load() >= 2; }, 4000))
        << "no reconnection after the pause was shortened";
    EXPECT_EQ(LinkCodes(), (std::vector<int32_t>{MSG_LINK_RECONNECT, MSG_LINK_CONNECTING}));
}

// The second client reports success from inside its start (as early as any client could): the
// link is "connected" afterwards and its last message is MSG_LINK_OK.
TEST_F(LiveHandle, SuccessReportedAtOnceLeavesTheLinkConnected) {
    ClientPlan early = Success();
    early.reportInsideStart = true;
    ClientScript& script = NewScript({Failure(), early});
    RtspAccessImp& live = Make(script, Login());
    ASSERT_EQ(live.Start(), 0);
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, 6000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the worker's step ends
    EXPECT_EQ(live.LinkState(), LINK_STATE_CONNECTED);
    EXPECT_EQ(LinkCodes(),
              (std::vector<int32_t>{MSG_LINK_RECONNECT, MSG_LINK_CONNECTING, MSG_LINK_OK}));
}

}  // namespace
