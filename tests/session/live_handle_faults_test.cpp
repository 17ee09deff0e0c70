// Faults a host meets on a live handle, driven by scripted clients: host callbacks that call
// back into the handle, reconnections whose client cannot start, giving up after a stall, and
// an alarm poll on a device whose HTTP port drips its answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "live_handle_fixture.h"
#include "support/scripted_peer.h"

namespace {

using namespace session_test;
using rtsp_access::RtspAccessImp;
using trelvik_test::ClientPlan;
using trelvik_test::ClientScript;
using Clock = std::chrono::steady_clock;

// Runs `work` on a thread of its own and waits for it at most `timeoutMs`. A call that never
// returns (a deadlock) cannot be joined or cleaned up: the test process then ends with a message.
void MustReturn(const std::function<void()>& work, int timeoutMs, const char* what) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work, done] {
        work();
        done->store(true);
    });
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done->load() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!done->load()) {
        std::fprintf(stderr, "%s did not return within %d ms (deadlock)\n", what, timeoutMs);
        std::abort();
    }
    thread.join();
}

std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "trelvik-session-" + std::to_string(::getpid()) + "/" + name;
}

// A snapshot asked for again from inside its own message, with a recording started and
// stopped there too, and then the handle stopped: every call returns, and every snapshot is
// answered.
TEST_F(LiveHandle, SnapshotMessageMayCallBackIntoTheHandle) {
    ClientScript& script = NewScript({Success()});  // connected, no picture yet: snapshots fail
    RtspAccessImp& live = Make(script, Login());
    live.SetDecodeCallback(IgnoreDecoded, 0);  // decoding: answered at once
    ASSERT_EQ(live.Start(), 0);
    // The snapshot's messages then come on this thread, where the stop inside them may join.
    ASSERT_TRUE(WaitForCodeAndQuiet(live, MSG_LINK_OK, 1, 2000));
    std::atomic<int> nested{0};
    std::atomic<int32_t> nestedRecord{-100};
    host_.hook = [&](int32_t code, intptr_t) {
        if (code != MSG_SNAPSHOT_FAILED && code != MSG_SNAPSHOT_OK) return;
        if (nested.fetch_add(1) > 0) return;
        live.CapturePicture(TempPath("again.jpg").c_str(), 0);
        nestedRecord.store(live.StartRecord(TempPath("inside.mp4").c_str(), 0));
        live.StopRecord();
        live.Stop();  // on the host's thread: it joins the handle's threads, none of them waits
    };
    int32_t outer = 0;
    MustReturn([&] { outer = live.CapturePicture(TempPath("first.jpg").c_str(), 0); }, 5000,
               "CapturePicture with a callback that calls back");
    EXPECT_NE(outer, 0) << "nothing decoded yet";
    EXPECT_EQ(host_.Count(MSG_SNAPSHOT_FAILED), 2) << "the outer and the nested snapshot";
    EXPECT_EQ(nestedRecord.load(), 0) << "accepted: it waits for a frame rate";
    EXPECT_EQ(script.stopped.load(), 1) << "stopped from inside the message";
}

// Every failed snapshot is reported, whatever the player's error: not set up (-6), a port the
// player does not know (-2).
TEST_F(LiveHandle, EverySnapshotFailureIsReported) {
    ClientScript& script = NewScript({Success()});
    RtspAccessImp& live = Make(script, Login());
    live.SetDecodeCallback(IgnoreDecoded, 0);  // decoding: answered at once
    ASSERT_EQ(live.Start(), 0);
    ASSERT_TRUE(WaitForCodeAndQuiet(live, MSG_LINK_OK, 1, 2000));
    ASSERT_EQ(Orv_Free(), 0);
    EXPECT_EQ(live.CapturePicture(TempPath("x.jpg").c_str(), 0), ORV_ERR_NOT_INITIALISED);
    EXPECT_EQ(host_.Count(MSG_SNAPSHOT_FAILED), 1);
    ASSERT_EQ(Orv_Initial(), 0);  // a new player: the handle's stream is unknown to it
    EXPECT_EQ(live.CapturePicture(TempPath("x.jpg").c_str(), 0), ORV_ERR_BAD_PORT);
    EXPECT_EQ(host_.Count(MSG_SNAPSHOT_FAILED), 2);
    EXPECT_EQ(host_.Count(MSG_SNAPSHOT_OK), 0);
}

// A reconnection whose client cannot be made or started counts as a failure report: the
// budget is spent and the handle gives up with one MSG_LINK_FAILED.
TEST_F(LiveHandle, ReconnectionWhoseClientCannotStartSpendsTheBudget) {
    struct Case {
        const char* name;
        bool made;
    };
    for (const Case& c : {Case{"not started", true}, Case{"not made", false}}) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(host_.mutex);
            host_.codes.clear();
        }
        platform::GlobalSettings().reconnectBudget.store(2);
        ClientPlan cannotStart;
        cannotStart.made = c.made;
        cannotStart.startOk = false;
        ClientScript& script = NewScript({Failure(), cannotStart});
        handle_.reset();
        RtspAccessImp& live = Make(script, Login());
        ASSERT_EQ(live.Start(), 0);
        ASSERT_TRUE(WaitForCode(MSG_LINK_FAILED, 1, 10000)) << "link state " << live.LinkState();
        const std::vector<int32_t> expected = {MSG_LINK_RECONNECT, MSG_LINK_CONNECTING,
                                               MSG_LINK_FAILED};
        EXPECT_EQ(Codes(), expected);
        EXPECT_EQ(live.LinkState(), LINK_STATE_FAILED);
        EXPECT_EQ(script.created.load(), 2);
    }
}

// With a budget of 0 a stall ends in the failed state, and nothing of the lost link runs on:
// its client is stopped, its display and player stream are gone.
TEST_F(LiveHandle, GivingUpAfterAStallStopsTheClientAndTheDisplay) {
    platform::GlobalSettings().reconnectBudget.store(0);
    ClientScript& script = NewScript({Success()});  // connects, then never sends a frame
    RtspAccessImp& live = Make(script, Login());
    ASSERT_EQ(live.Start(), 0);
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, 2000));
    EXPECT_TRUE(live.Player().IsOpen());
    ASSERT_TRUE(WaitForCode(MSG_LINK_FAILED, 1, 16000));
    EXPECT_EQ(Codes(), (std::vector<int32_t>{MSG_LINK_OK, MSG_LINK_FAILED}));
    EXPECT_EQ(live.LinkState(), LINK_STATE_FAILED);
    EXPECT_EQ(script.stopped.load(), 1) << "the lost link's client was stopped";
    EXPECT_EQ(live.GetBitStreamInfo(nullptr, nullptr), 0) << "no display";
    EXPECT_FALSE(live.Player().IsOpen());
    EXPECT_EQ(script.created.load(), 1) << "no further attempt";
}

// An HTTP port that drips its alarm answer one byte at a time holds the alarm query for ever:
// the lost link is reconnected all the same, and stop cuts the query short.
TEST_F(LiveHandle, DrippingAlarmAnswerHoldsUpNeitherReconnectionNorStop) {
    using trelvik_test::Script;
    Script encoding;  // the encoder query at start is answered at once
    encoding.ExpectUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\n\r\n").Close();
    Script drip;
    drip.ExpectUntil("\r\n\r\n");
    for (int i = 0; i < 200; ++i) drip.Send("H").Delay(500);
    trelvik_test::ScriptedPeer device({encoding, drip});
    DeviceLoginInfo login = Login();
    login.httpPort = static_cast<int16_t>(device.port());

    ClientPlan lost;  // connected for about a second, then the link is lost
    for (int i = 0; i < 100; ++i) lost.frames.push_back({0, 96, {0x41, 0x9a, 0x01}});
    lost.frameIntervalMs = 12;
    lost.lossAfterFrames = true;
    ClientScript& script = NewScript({lost, Success()});
    RtspAccessImp& live = Make(script, login);
    ASSERT_EQ(live.Start(), 0);
    ASSERT_TRUE(device.WaitForConnections(2, 3000)) << "the alarm query reached the device";
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 2, 8000))
        << "the link was not reconnected while the alarm query ran";
    const std::vector<int32_t> expected = {MSG_LINK_OK, MSG_LINK_RECONNECT, MSG_LINK_CONNECTING,
                                           MSG_LINK_OK};
    EXPECT_EQ(LinkCodes(), expected);
    EXPECT_EQ(device.ConnectionCount(), 2u) << "the first alarm query still runs";
    MustReturn([&] { live.Stop(); }, 3000, "Stop during a dripping alarm query");
}

}  // namespace
