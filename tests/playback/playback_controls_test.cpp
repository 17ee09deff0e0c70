// Playback controls at the edges of a playback, through the exports against the simulator's
// command port (no window: pictures are decoded for the decode callback): controls asked from
// inside MSG_PLAYBACK_STARTED, or right after a host waited for it, reach an open stream; once
// MSG_PLAYBACK_END came every control fails with 0.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "host_messages.h"
#include "playback_fixture.h"
#include "support/wait_until.h"

namespace playback_test {
namespace {

using trelvik_test::WaitUntil;

// Results of the controls the start message asked for, -100 before it came.
std::atomic<int32_t> g_pauseInside{-100};
std::atomic<int32_t> g_stepInside{-100};
std::atomic<int32_t> g_soundInside{-100};
std::atomic<int> g_pictures{0};

void NET_CALL ControlInsideStart(int32_t handle, int32_t code, intptr_t parameter,
                                 uint32_t user) {
    if (code == MSG_PLAYBACK_STARTED && g_pauseInside.load() == -100) {
        g_pauseInside.store(NET_PlayBackPause(handle, 1));
        g_stepInside.store(NET_PlayBackByFrame(handle));
        g_soundInside.store(NET_ClientPlayAudio(handle));
    }
    HostMessages::Callback(handle, code, parameter, user);
}

void NET_CALL CountPictures(int32_t, int32_t, const uint8_t*, int32_t, int32_t width, int32_t,
                            int32_t type, uint32_t) {
    if (type == 0 && width > 0) g_pictures.fetch_add(1);
}

class PlaybackControls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { NET_Startup(); }
    static void TearDownTestSuite() { NET_Cleanup(); }

    void SetUp() override {
        UseTimeZone("UTC0");
        g_pauseInside = -100;
        g_stepInside = -100;
        g_soundInside = -100;
        g_pictures = 0;
        device_ = std::make_unique<Device>(CommandPortConfig());
        ASSERT_GT(device_->port, 0);
        login_ = LoginFor(device_->port);
        login_.messageCallback = &HostMessages::Callback;
        const RecordSearchRequest request = Request(kDay0, kDay0 + 1);
        ASSERT_EQ(NET_SearchRecordFile(&login_, &request, &entry_, 1, nullptr, 0), 1);
    }
    void TearDown() override {
        if (handle_ > 0) NET_PlayBackStop(handle_);
        device_.reset();
    }

    std::unique_ptr<Device> device_;
    DeviceLoginInfo login_{};
    RecordFileInfo entry_{};
    int32_t handle_ = 0;
    HostMessages messages_;
};

TEST_F(PlaybackControls, ControlsInsideAndRightAfterTheStartMessageReachTheStream) {
    // Right after the host saw the message, on a host thread of its own.
    handle_ = NET_PlayBackStart(&login_, &entry_, 0);
    ASSERT_GT(handle_, 0);
    ASSERT_TRUE(messages_.WaitFor({MSG_PLAYBACK_STARTED}, 5000));
    EXPECT_EQ(NET_PlayBackPause(handle_, 1), 1);
    EXPECT_EQ(NET_PlayBackByFrame(handle_), 1);
    EXPECT_EQ(NET_ClientPlayAudio(handle_), 1);
    EXPECT_EQ(messages_.Codes().front(), MSG_PLAYBACK_STARTED);
    NET_PlayBackStop(handle_);

    // Inside the message, on the record stream's worker.
    login_.messageCallback = &ControlInsideStart;
    handle_ = NET_PlayBackStart(&login_, &entry_, 0);
    ASSERT_GT(handle_, 0);
    ASSERT_TRUE(WaitUntil([] { return g_soundInside.load() != -100; }, 5000));  // the last one
    EXPECT_EQ(g_pauseInside.load(), 1) << "pause inside the start message";
    EXPECT_EQ(g_stepInside.load(), 1) << "single frame inside the start message";
    EXPECT_EQ(g_soundInside.load(), 1) << "sound inside the start message";
    EXPECT_EQ(NET_PlayBackPause(handle_, 0), 1);
    EXPECT_EQ(NET_ClientStopAudio(handle_), 1);
}

TEST_F(PlaybackControls, EveryControlFailsOnceThePlaybackEnded) {
    handle_ = NET_PlayBackStart(&login_, &entry_, 0);
    ASSERT_GT(handle_, 0);
    NET_SetDecodeCallback(handle_, &CountPictures, 0);
    ASSERT_TRUE(WaitUntil([] { return g_pictures.load() >= 3; }, 5000));
    ASSERT_EQ(NET_PlayBackSeek(handle_, 9), 1);  // the last second of the file
    ASSERT_TRUE(messages_.WaitFor({MSG_PLAYBACK_END, MSG_PLAYBACK_LOST}, 8000));
    ASSERT_EQ(messages_.Codes().back(), MSG_PLAYBACK_END);
    EXPECT_EQ(NET_PlayBackSeek(handle_, 2), 0);
    EXPECT_EQ(NET_PlayBackSpeed(handle_, 2), 0);
    EXPECT_EQ(NET_PlayBackPause(handle_, 1), 0);
    EXPECT_EQ(NET_PlayBackByFrame(handle_), 0);
}

}  // namespace
}  // namespace playback_test
