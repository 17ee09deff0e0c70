// NET_ClientStop called from inside the handle's own callbacks (MSG_LINK_OK, MSG_LINK_RECONNECT,
// the StreamCallback, all on the shared workers): it returns 1, nothing more reaches the host,
// another handle on the same workers goes on, and NET_Cleanup finishes the stop (every thread
// joined; the ASan run checks that nothing is used after it is freed).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "devsim/device.h"
#include "support/wait_until.h"
#include "trelvik/netsdk.h"

namespace {

// The login of a handle to `device` over RTSP/TCP with the simulator's credentials.
DeviceLoginInfo LoginTo(const devsim::Device& device, const devsim::DeviceConfig& config) {
    DeviceLoginInfo login;
    std::memset(&login, 0, sizeof login);
    std::strcpy(login.host, "127.0.0.1");
    login.port = device.rtspPort();
    std::strcpy(login.user, config.user.c_str());
    std::strcpy(login.password, config.password.c_str());
    login.transport = 1;
    login.httpPort = static_cast<int16_t>(device.httpPort());
    return login;
}

struct StopInside {
    int32_t code = -1;  // the message to stop in; -1: stop in the 10th StreamCallback
    std::atomic<int> stopResult{-9};
    std::atomic<bool> stopped{false};
    std::atomic<int> afterStop{0};  // callbacks that came after the stop returned
    std::atomic<int> frames{0};
};
StopInside* g_case = nullptr;

void NET_CALL OnMessage(int32_t handle, int32_t code, intptr_t, uint32_t) {
    if (g_case->stopped) {
        g_case->afterStop++;
        return;
    }
    if (code == g_case->code) {
        g_case->stopResult = NET_ClientStop(handle);
        g_case->stopped = true;
    }
}

void NET_CALL OnStream(int32_t handle, const uint8_t*, int32_t, const void*, uint32_t) {
    if (g_case->stopped) {
        g_case->afterStop++;
        return;
    }
    if (g_case->code == -1 && ++g_case->frames == 10) {
        g_case->stopResult = NET_ClientStop(handle);
        g_case->stopped = true;
    }
}

bool WaitFor(const std::atomic<bool>& flag, int ms) {
    return trelvik_test::WaitUntil([&] { return flag.load(); }, ms);
}

class StopInsideCallback : public ::testing::TestWithParam<int32_t> {};

TEST_P(StopInsideCallback, StopsWithoutCallingBackAgain) {
    StopInside c;
    c.code = GetParam();
    g_case = &c;
    devsim::DeviceConfig config;
    config.mediaDir = TRELVIK_CLIP_DIR;
    if (c.code == MSG_LINK_RECONNECT) config.faults.rtsp.refuse = devsim::RefuseMode::CloseOnAccept;
    devsim::Device device(config);
    std::string error;
    ASSERT_TRUE(device.start(&error)) << error;

    NET_Startup();
    NET_SetWaitTime(2, 3, 0);
    DeviceLoginInfo login = LoginTo(device, config);
    login.messageCallback = OnMessage;
    int32_t handle = NET_ClientStart(&login, OnStream);
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(WaitFor(c.stopped, 15000)) << "the callback to stop in never came";
    EXPECT_EQ(c.stopResult.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(c.afterStop.load(), 0) << "a callback came after the stop returned";
    EXPECT_EQ(NET_ClientStop(handle), 0) << "the handle is gone";
    EXPECT_EQ(NET_Cleanup(), 0);  // joins the stop's own thread
    NET_SetWaitTime(5, 3, 10);
    g_case = nullptr;
}

std::atomic<int> g_exitFrames{0};
void NET_CALL CountFrame(int32_t, const uint8_t*, int32_t, const void*, uint32_t) {
    g_exitFrames++;
}

// A host that ends with a live handle still streaming (no stop, no cleanup): at exit the handle
// table is destroyed, which stops the handle, while the event loops its client runs on are still
// there, even when the table was made before the first client.
TEST(ExitWithoutStop, AStreamingHandleStopsOnLoopsThatStillExist) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            devsim::DeviceConfig config;
            config.mediaDir = TRELVIK_CLIP_DIR;
            config.enableCommandPort = false;
            static devsim::Device device(config);  // never destroyed before the library's statics
            std::string error;
            if (!device.start(&error)) std::_Exit(3);
            NET_Startup();
            NET_ClientStop(12345);  // the handle table exists before any client
            DeviceLoginInfo login = LoginTo(device, config);
            if (NET_ClientStart(&login, CountFrame) <= 0) std::_Exit(4);
            for (int i = 0; i < 1500 && g_exitFrames.load() < 10; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (g_exitFrames.load() < 10) std::_Exit(5);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Callbacks, StopInsideCallback,
                         ::testing::Values(MSG_LINK_OK, MSG_LINK_RECONNECT, -1),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             switch (info.param) {
                                 case MSG_LINK_OK:
                                     return std::string("LinkOk");
                                 case MSG_LINK_RECONNECT:
                                     return std::string("Reconnect");
                                 default:
                                     return std::string("StreamCallback");
                             }
                         });

// Two handles of one device on the shared workers; the first stops itself from inside a
// callback, the second keeps getting its frames.
struct TwoHandles {
    int32_t code = -1;  // the first handle's message to stop in; -1: its 10th StreamCallback
    std::atomic<int> stopResult{-9};
    std::atomic<bool> stopped{false};
    std::atomic<int> afterStop{0};
    std::atomic<int> firstFrames{0};
    std::atomic<int> secondFrames{0};
};
TwoHandles* g_two = nullptr;
constexpr uint32_t kFirst = 1;
constexpr uint32_t kSecond = 2;

void StopFirst(int32_t handle) {
    g_two->stopResult = NET_ClientStop(handle);
    g_two->stopped = true;
}

void NET_CALL OnTwoMessage(int32_t handle, int32_t code, intptr_t, uint32_t user) {
    if (user != kFirst) return;
    if (g_two->stopped) {
        g_two->afterStop++;
        return;
    }
    if (code == g_two->code) StopFirst(handle);
}

void NET_CALL OnTwoStream(int32_t handle, const uint8_t*, int32_t, const void*, uint32_t user) {
    if (user == kSecond) {
        g_two->secondFrames++;
        return;
    }
    if (g_two->stopped) {
        g_two->afterStop++;
        return;
    }
    if (g_two->code == -1 && ++g_two->firstFrames == 10) StopFirst(handle);
}

bool WaitForCount(const std::atomic<int>& count, int n, int ms) {
    return trelvik_test::WaitUntil([&] { return count.load() >= n; }, ms);
}

class StopInsideOneOfTwo : public ::testing::TestWithParam<int32_t> {};

TEST_P(StopInsideOneOfTwo, TheOtherHandleGoesOn) {
    TwoHandles c;
    c.code = GetParam();
    g_two = &c;
    devsim::DeviceConfig config;
    config.mediaDir = TRELVIK_CLIP_DIR;
    devsim::Device device(config);
    std::string error;
    ASSERT_TRUE(device.start(&error)) << error;

    NET_Startup();
    NET_SetWaitTime(2, 3, 0);
    DeviceLoginInfo login = LoginTo(device, config);
    login.messageCallback = OnTwoMessage;
    login.userValue = kSecond;
    const int32_t second = NET_ClientStart(&login, OnTwoStream);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(WaitForCount(c.secondFrames, 5, 15000)) << "the second handle got no frames";
    login.userValue = kFirst;
    const int32_t first = NET_ClientStart(&login, OnTwoStream);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFor(c.stopped, 15000)) << "the callback to stop in never came";
    EXPECT_EQ(c.stopResult.load(), 1);
    const int framesAtStop = c.secondFrames.load();
    EXPECT_TRUE(WaitForCount(c.secondFrames, framesAtStop + 25, 10000))
        << "the second handle stood still after the first stopped itself";
    EXPECT_EQ(c.afterStop.load(), 0) << "a callback of the first came after its stop returned";
    EXPECT_EQ(NET_ClientStop(first), 0) << "the first handle is gone";
    EXPECT_EQ(NET_ClientStop(second), 1);
    EXPECT_EQ(NET_Cleanup(), 0);
    NET_SetWaitTime(5, 3, 10);
    g_two = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Callbacks, StopInsideOneOfTwo, ::testing::Values(MSG_LINK_OK, -1),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return std::string(info.param == MSG_LINK_OK ? "LinkOk"
                                                                          : "StreamCallback");
                         });

}  // namespace
