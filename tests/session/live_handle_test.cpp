// The live handle's link logic, display start and frame path, driven by scripted clients:
// link states and messages, the reconnect budget and pause, stalls, alarms, and the frames the
// host's StreamCallback sees.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "live_handle_fixture.h"
#include "support/scripted_peer.h"

namespace {

using namespace session_test;
using rtsp_access::RtspAccessImp;
using trelvik_test::ClientPlan;
using trelvik_test::ClientScript;
using trelvik_test::Delivery;

// Each test plans its clients with NewScript, builds the handle with Make and calls Start, then
// compares what the two sides recorded. The host's side is in host_ (message codes, log lines,
// stream blocks), and the client's side is in the script (URLs, login, counts of clients created
// and running). Most results come some time after Start returns, so the tests wait for a condition
// with a time limit and only then compare whole sequences. Settings such as the budget or the
// pause are global and are set before Start.
TEST_F(LiveHandle, SuccessSendsLinkOkAndStartsTheDisplay) {
    ClientScript& script = NewScript({Success()});
    RtspAccessImp& live = Make(script, Login());
    EXPECT_EQ(live.LinkState(), LINK_STATE_FAILED) << "3 before start";
    ASSERT_EQ(live.Start(), 0);
    ASSERT_TRUE(host_.WaitFor([&] { return !host_.codes.empty(); }, 2000));
    EXPECT_EQ(Codes(), std::vector<int32_t>{MSG_LINK_OK});
    EXPECT_EQ(live.LinkState(), LINK_STATE_CONNECTED);
    int32_t kbps = -1, fps = -1;
    // A result of 1 says that a display exists, even though both rates are still 0 because the
    // script delivers no frames. The -1 start values show that the call really wrote the zeros.
    EXPECT_EQ(live.GetBitStreamInfo(&kbps, &fps), 1);
    EXPECT_EQ(kbps, 0);
    EXPECT_EQ(fps, 0);
    // The recorded login fields are read under the script's own mutex, which is separate from the
    // one that guards host_.
    std::lock_guard<std::mutex> g(script.mutex);
    ASSERT_EQ(script.urls.size(), 1u);
    EXPECT_EQ(script.urls[0], "rtsp://127.0.0.1:554/11");
    EXPECT_EQ(script.lastUser, "admin");
    EXPECT_EQ(script.lastPassword, "pw");
    EXPECT_EQ(script.lastTransport, 1);
}

// Port 0 is refused before any client is made, so the created count stays 0 although the script
// holds a plan that would succeed.
TEST_F(LiveHandle, PortZeroFailsWithoutMessages) {
    ClientScript& script = NewScript({Success()});
    DeviceLoginInfo login = Login();
    login.port = 0;
    RtspAccessImp& live = Make(script, login);
    EXPECT_EQ(live.Start(), -1);
    EXPECT_EQ(script.created.load(), 0);
    EXPECT_TRUE(Codes().empty());
}

TEST_F(LiveHandle, ClientThatCannotStartFailsTheStart) {
    ClientPlan plan;
    // This differs from the Failure() plan: here the client does not start at all, so Start itself
    // returns -1 and no reconnection is announced. With Failure(), Start returns 0 and the failure
    // is handled afterwards.
    plan.startOk = false;
    ClientScript& script = NewScript({plan});
    RtspAccessImp& live = Make(script, Login());
    EXPECT_EQ(live.Start(), -1);
    EXPECT_TRUE(Codes().empty());
}

TEST_F(LiveHandle, RefusedStreamSpendsTheBudgetThenFailsOnce) {
    platform::GlobalSettings().reconnectBudget.store(3);
    // One plan is enough for all three clients, since each of them is refused in the same way.
    ClientScript& script = NewScript({Failure()});
    RtspAccessImp& live = Make(script, Login());
    ASSERT_EQ(live.Start(), 0);
    ASSERT_TRUE(host_.WaitFor(
        [&] { return std::count(host_.codes.begin(), host_.codes.end(), MSG_LINK_FAILED) > 0; },
        15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // nothing more comes
    // The budget of 3 includes the attempt made by Start. Attempt 1 fails and gives RECONNECT,
    // CONNECTING; attempt 2 fails and gives the same pair; attempt 3 fails with the budget spent
    // and gives FAILED. The exact comparison after the extra 1.2 s also catches a second FAILED or
    // a late reconnection.
    std::vector<int32_t> expected = {MSG_LINK_RECONNECT, MSG_LINK_CONNECTING, MSG_LINK_RECONNECT,
                                     MSG_LINK_CONNECTING, MSG_LINK_FAILED};
    EXPECT_EQ(Codes(), expected);
    EXPECT_EQ(live.LinkState(), LINK_STATE_FAILED);
    EXPECT_EQ(script.created.load(), 3) << "once at start, twice by the worker";
}

TEST_F(LiveHandle, UnlimitedBudgetNeverFails) {
    platform::GlobalSettings().reconnectBudget.store(-1);
    ClientScript& script = NewScript({Failure()});
    RtspAccessImp& live = Make(script, Login());
    ASSERT_EQ(live.Start(), 0);
    ASSERT_TRUE(host_.WaitFor(
        [&] {
            return std::count(host_.codes.begin(), host_.codes.end(), MSG_LINK_CONNECTING) >= 2;
        },
        10000));
    // After two CONNECTING messages the handle may be between attempts or in one, so the state is
    // only required not to be FAILED.
    EXPECT_EQ(host_.Count(MSG_LINK_FAILED), 0);
    EXPECT_NE(live.LinkState(), LINK_STATE_FAILED);
}

TEST_F(LiveHandle, LinkStatesMoveWithoutAMessageCallback) {
    ClientScript& script = NewScript({Failure(), Success()});
    // Without a message callback there are no codes to wait for, so the loop below polls LinkState
    // instead. It allows 100 x 50 ms = 5 s, which covers the 3 s pause before the second attempt.
    RtspAccessImp& live = Make(script, Login(false));
    ASSERT_EQ(live.Start(), 0);
    EXPECT_EQ(live.LinkState(), LINK_STATE_CONNECTING);
    // The first attempt fails; the worker reconnects after 3 s and the second succeeds.
    for (int i = 0; i < 100 && live.LinkState() != LINK_STATE_CONNECTED; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(live.LinkState(), LINK_STATE_CONNECTED);
    EXPECT_EQ(script.created.load(), 2);
}

TEST_F(LiveHandle, StreamCallbackGetsTheHeaderThenEveryFrame) {
    ClientPlan plan;
    plan.media.videoCodec = 96;
    plan.media.audioCodec = 1;
    plan.media.value3 = 25;
    // The five units become three blocks for the host: the SPS and PPS are held back until the IDR
    // arrives, while the audio passes straight through and so overtakes the SPS. With the header
    // block in front that makes the four entries checked below.
    plan.frames = {
        {0, 96, {0x67, 0x42, 0x00, 0x1e}},  // SPS
        {1, 8, {0xD5, 0xD5, 0xD5}},         // audio between SPS and IDR is not delayed
        {0, 96, {0x68, 0xce}},              // PPS
        {0, 96, {0x65, 0x88, 0x84}},        // IDR
        {0, 96, {0x41, 0x9a}},              // P
    };
    ClientScript& script = NewScript({plan});
    RtspAccessImp& live = Make(script, Login());
    ASSERT_EQ(live.Start(), 0);
    ASSERT_TRUE(host_.WaitFor([&] { return host_.streamData.size() >= 4; }, 3000));
    std::lock_guard<std::mutex> g(host_.mutex);
    ASSERT_EQ(host_.streamData.size(), 4u);
    EXPECT_EQ(host_.streamData[0].size(), 24u);
    EXPECT_EQ(host_.streamInfo[0].kind, 2) << "the header block comes first";
    EXPECT_EQ(host_.streamInfo[0].videoCodec, 96);
    // The rate comes from value3 of the scripted media description, not from a measurement.
    EXPECT_EQ(host_.streamInfo[0].frameRate, 25);
    // Audio is handed over as it came, while video units get a four-byte start code in front, as
    // the next two blocks show.
    EXPECT_EQ(host_.streamData[1], (std::vector<uint8_t>{0xD5, 0xD5, 0xD5}));
    EXPECT_EQ(host_.streamInfo[1].kind, 1);
    EXPECT_EQ(host_.streamInfo[1].audioCodec, 1) << "payload type 8 is A-law";
    // Three units, each behind its own start code: (4 + 4) + (4 + 2) + (4 + 3) = 21 bytes in one
    // callback.
    std::vector<uint8_t> keyFrame = {0, 0,    0,    1, 0x67, 0x42, 0x00, 0x1e, 0,    0,   0,
                                     1, 0x68, 0xce, 0, 0,    0,    1,    0x65, 0x88, 0x84};
    EXPECT_EQ(host_.streamData[2], keyFrame) << "parameter sets merged with the key frame";
    EXPECT_EQ(host_.streamInfo[2].kind, 0);
    EXPECT_EQ(host_.streamInfo[2].frameRate, 25);
    EXPECT_EQ(host_.streamData[3], (std::vector<uint8_t>{0, 0, 0, 1, 0x41, 0x9a}));
}

TEST_F(LiveHandle, StallGivesOneLineAndOneReconnection) {
    ClientScript& script = NewScript({Success()});  // connects, then never sends a frame
    RtspAccessImp& live = Make(script, Login());
    ASSERT_EQ(live.Start(), 0);
    // The second LINK_OK is due after about 10 s of silence plus the 3 s pause, so 16 s is enough.
    // The second connection is silent too, but its own stall would need another 10 s, so one stall
    // line is the right count here.
    ASSERT_TRUE(host_.WaitFor(
        [&] { return std::count(host_.codes.begin(), host_.codes.end(), MSG_LINK_OK) >= 2; },
        16000));
    std::vector<int32_t> expected = {MSG_LINK_OK, MSG_LINK_RECONNECT, MSG_LINK_CONNECTING,
                                     MSG_LINK_OK};
    EXPECT_EQ(Codes(), expected);
    std::lock_guard<std::mutex> g(host_.mutex);
    int stallLines = 0;
    for (const std::string& line : host_.logLines)
        if (line.find("Don't have data more than 10s, reconnecting ...") != std::string::npos) {
            ++stallLines;
            EXPECT_NE(line.find("[rtsp://127.0.0.1:554/11]"), std::string::npos) << line;
        }
    EXPECT_EQ(stallLines, 1);
}

// A stall shows in the link state and the handle's reason as soon as it is seen, long before the
// reconnection that follows the pause.
TEST_F(LiveHandle, StallShowsInTheLinkStateAtOnce) {
    // A pause of 60 s puts the reconnection far beyond the 13 s wait below, so the change of state
    // can only come from noticing the stall.
    platform::GlobalSettings().reconnectPause.store(60);
    ClientScript& script = NewScript({Success()});  // connects, then never sends a frame
    RtspAccessImp& live = Make(script, Login());
    ASSERT_EQ(live.Start(), 0);
    ASSERT_TRUE(host_.WaitFor(
        [&] { return std::count(host_.codes.begin(), host_.codes.end(), MSG_LINK_OK) == 1; },
        3000));
    // This is the baseline: the reason must be clear while the link is up, or the time-out found
    // later would prove nothing.
    EXPECT_EQ(live.LastFailure(), NET_ERR_NONE);
    ASSERT_TRUE(host_.WaitFor([&] { return live.LinkState() == LINK_STATE_RECONNECTING; }, 13000));
    EXPECT_EQ(live.LastFailure(), NET_ERR_TIMEOUT);
    EXPECT_EQ(Codes(), std::vector<int32_t>{MSG_LINK_OK}) << "the reconnection waits for the pause";
}

// Alarms while polling is on, whether the device ends its answer with LF or with CR LF; none
// once polling is off.
TEST_F(LiveHandle, AlarmIsReportedWhilePollingIsOn) {
    using trelvik_test::Script;
    for (const char* lineEnd : {"\n", "\r\n"}) {
        SCOPED_TRACE(lineEnd[0] == '\r' ? "CR LF" : "LF");
        handle_.reset();
        platform::GlobalSettings().alarmPollingOn.store(1);
        // The device must outlive the handle that queries it, which is why the handle is reset at
        // the end of each pass, before this object leaves its scope.
        trelvik_test::ScriptedPeer device(
            Script()
                .ExpectUntil("\r\n\r\n")
                .Send(std::string("HTTP/1.1 200 OK\r\n\r\ngetalarmstatus=2") + lineEnd));
        DeviceLoginInfo login = Login();
        // The cast wraps ports above 32767 to negative numbers; 40000, for example, becomes
        // -25536.
        login.httpPort = static_cast<int16_t>(device.port());
        platform::GlobalSettings().alarmIntervalMs.store(100);
        ClientScript& script = NewScript({Success()});
        RtspAccessImp& live = Make(script, login);
        // host_ keeps its codes from the first pass, so the second must count from here. Two
        // further alarms are required, which shows that the query is repeated and not made just
        // once.
        const int seen = host_.Count(MSG_ALARM);
        ASSERT_EQ(live.Start(), 0);
        ASSERT_TRUE(WaitForCode(MSG_ALARM, seen + 2, 3000));
        platform::GlobalSettings().alarmPollingOn.store(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));  // a query in flight ends
        int before = host_.Count(MSG_ALARM);
        // At an interval of 100 ms this would be time for about eleven queries if polling still
        // went on.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        EXPECT_EQ(host_.Count(MSG_ALARM), before) << "no alarm query while polling is off";
        handle_.reset();  // before the device goes
    }
}

TEST_F(LiveHandle, StopJoinsTheClientAndNothingComesAfter) {
    ClientPlan plan;
    plan.media.videoCodec = 96;
    // Far more frames are planned than the ten the test waits for, so that Stop can arrive while
    // the client still has frames to deliver.
    for (int i = 0; i < 2000; ++i) plan.frames.push_back({0, 96, {0x41, 0x9a, 0x01}});
    ClientScript& script = NewScript({plan});
    RtspAccessImp& live = Make(script, Login());
    ASSERT_EQ(live.Start(), 0);
    ASSERT_TRUE(host_.WaitFor([&] { return host_.streamData.size() >= 10; }, 3000));
    live.Stop();
    // The count is read as soon as Stop returns, without a wait: the client must have finished by
    // then, not soon after.
    EXPECT_EQ(script.running.load(), 0);
    size_t seen = 0;
    {
        // The size is taken after Stop, so frames delivered while Stop was still working are
        // allowed; just those after its return would change it.
        std::lock_guard<std::mutex> g(host_.mutex);
        seen = host_.streamData.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> g(host_.mutex);
    EXPECT_EQ(host_.streamData.size(), seen);
    EXPECT_EQ(live.GetBitStreamInfo(nullptr, nullptr), 0) << "no display after stop";
}

TEST_F(LiveHandle, PlayerRequestsWithoutADisplay) {
    ClientScript& script = NewScript({Failure()});
    RtspAccessImp& live = Make(script, Login());
    int32_t w = 1, h = 1;
    EXPECT_EQ(live.SetWindow(1234), -1);
    EXPECT_EQ(live.RefreshWindow(), -1);
    EXPECT_EQ(live.StopRecord(), -1);
    EXPECT_EQ(live.CapturePicture("/tmp/trelvik-none/x.jpg", 0), -1);
    EXPECT_EQ(live.GetPictureSize(&w, &h), -1);
    EXPECT_EQ(live.PlayAudio(), -1);
    EXPECT_EQ(live.StopAudio(), -1);
    // Recording is the one request here that is accepted without a display; the others fail at
    // once. No message may be sent for it yet.
    EXPECT_EQ(live.StartRecord("/tmp/trelvik-session-test/rec.mp4", 0), 0) << "kept for later";
    EXPECT_TRUE(Codes().empty());
    ClientParam param{};
    live.GetClientParam(&param);
    EXPECT_EQ(param.frameRate, 0) << "nothing known before start";
    // The scripted link fails, but Start still returns 0 and the client parameters are filled in
    // by then, with the fallback rate and no picture size.
    ASSERT_EQ(live.Start(), 0);
    live.GetClientParam(&param);
    EXPECT_EQ(param.frameRate, 25) << "the encoding query failed: 25";
    EXPECT_EQ(param.width, 0);
}

}  // namespace
