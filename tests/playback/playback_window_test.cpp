// Remote playback through the exports into an X11 window (Xvfb under ./run test): the start
// message, pictures shown, pause, speed, seek, single frames, the end only after the player
// showed what it held, a stop while the handle waits for that, and a stop from inside the decode
// callback after which no callback comes. Skipped without DISPLAY.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host_messages.h"
#include "playback_fixture.h"
#include "support/wait_until.h"
// Last: Xlib's macros (None, Status) would rename what the headers above declare.
#include <X11/Xlib.h>

namespace playback_test {
namespace {

using Clock = std::chrono::steady_clock;
using trelvik_test::WaitUntil;

std::atomic<int> g_pictures{0};

void NET_CALL CountPictures(int32_t, int32_t, const uint8_t*, int32_t, int32_t width, int32_t,
                            int32_t type, uint32_t) {
    if (type == 0 && width > 0) g_pictures.fetch_add(1);
}

// Pictures about to be shown in the window, and whether one of them had lit pixels.
std::atomic<int> g_drawn{0};
std::atomic<bool> g_drawnLit{false};

void NET_CALL OnDraw(int32_t, uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                     void*) {
    g_drawn.fetch_add(1);
    for (int32_t y = 0; y < height && !g_drawnLit.load(); y += 16)
        for (int32_t x = 0; x < width; x += 16)
            if ((pixels[y * stride + x * 4] | pixels[y * stride + x * 4 + 1] |
                 pixels[y * stride + x * 4 + 2]) != 0) {
                g_drawnLit = true;
                break;
            }
}

// Pictures shown during ms.
int PicturesDuring(int ms) {
    const int before = g_pictures.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return g_pictures.load() - before;
}

class PlaybackWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { NET_Startup(); }
    static void TearDownTestSuite() { NET_Cleanup(); }

    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        XInitThreads();
        WaitUntil([this] { return (display_ = XOpenDisplay(nullptr)) != nullptr; }, 2000);
        if (display_ == nullptr) GTEST_SKIP() << "X display cannot be opened";
        UseTimeZone("UTC0");
        g_pictures = 0;
        g_drawn = 0;
        g_drawnLit = false;
        ::Window root = DefaultRootWindow(display_);
        window_ = XCreateSimpleWindow(display_, root, 0, 0, 320, 180, 0, 0, 0);
        XSelectInput(display_, window_, StructureNotifyMask);
        XMapWindow(display_, window_);
        XEvent event;
        do {
            XNextEvent(display_, &event);
        } while (event.type != MapNotify || event.xmap.window != window_);
        XSync(display_, False);
        device_ = std::make_unique<Device>(CommandPortConfig());
        ASSERT_GT(device_->port, 0);
        login_ = LoginFor(device_->port);
        login_.window = static_cast<int32_t>(window_);
        login_.messageCallback = &HostMessages::Callback;
        const RecordSearchRequest request = Request(kDay0, kDay0 + 1);
        ASSERT_EQ(NET_SearchRecordFile(&login_, &request, &entry_, 1, nullptr, 0), 1);
    }
    void TearDown() override {
        if (handle_ > 0) NET_PlayBackStop(handle_);
        device_.reset();
        if (display_ == nullptr) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    int32_t Start() {
        handle_ = NET_PlayBackStart(&login_, &entry_, 0);
        if (handle_ > 0) {
            NET_SetDecodeCallback(handle_, &CountPictures, 0);
            NET_SetDrawCallback(handle_, &OnDraw);
        }
        return handle_;
    }
    Display* display_ = nullptr;
    ::Window window_ = 0;
    std::unique_ptr<Device> device_;
    DeviceLoginInfo login_{};
    RecordFileInfo entry_{};
    int32_t handle_ = 0;
    HostMessages messages_;
};

TEST_F(PlaybackWindowTest, ShowsPicturesAfterTheStartMessageAndPausesAndSteps) {
    ASSERT_GT(Start(), 0);
    ASSERT_TRUE(messages_.WaitFor({MSG_PLAYBACK_STARTED}, 5000));
    EXPECT_EQ(messages_.Codes().front(), MSG_PLAYBACK_STARTED);
    ASSERT_TRUE(WaitUntil([] { return g_pictures.load() >= 10; }, 5000));
    // Pictures reach the window (other tests' windows may cover it on a shared server, so the
    // picture is looked at on its way to the window).
    EXPECT_TRUE(WaitUntil([] { return g_drawn.load() >= 5 && g_drawnLit.load(); }, 2000));

    ASSERT_EQ(NET_PlayBackPause(handle_, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a picture on its way
    EXPECT_EQ(PicturesDuring(400), 0) << "paused";
    // One frame per step while paused.
    for (int i = 0; i < 3; ++i) {
        const int before = g_pictures.load();
        ASSERT_EQ(NET_PlayBackByFrame(handle_), 1);
        EXPECT_TRUE(WaitUntil([&] { return g_pictures.load() == before + 1; }, 2000));
        EXPECT_EQ(PicturesDuring(150), 0) << "exactly one picture per step";
    }
    ASSERT_EQ(NET_PlayBackPause(handle_, 0), 1);
    EXPECT_GT(PicturesDuring(400), 4) << "going on after the pause";
    for (int32_t c : messages_.Codes()) EXPECT_NE(c, MSG_PLAYBACK_LOST);
}

TEST_F(PlaybackWindowTest, SpeedCodesAreTakenAndFasterSpeedShowsMorePictures) {
    ASSERT_GT(Start(), 0);
    ASSERT_TRUE(WaitUntil([] { return g_pictures.load() >= 5; }, 5000));
    const int normal = PicturesDuring(1000);
    ASSERT_EQ(NET_PlayBackSpeed(handle_, 2), 1) << "4x";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int fast = PicturesDuring(1000);
    EXPECT_GT(normal, 15);
    EXPECT_GT(fast, normal * 2) << "1x: " << normal << ", 4x: " << fast;
    const struct {
        int32_t speed;
        int32_t result;
    } cases[] = {{0, 1}, {4, 1}, {10, 1}, {13, 1}, {5, 0}, {9, 0}, {14, 0}, {-1, 0}};
    for (const auto& c : cases) EXPECT_EQ(NET_PlayBackSpeed(handle_, c.speed), c.result) << c.speed;
}

TEST_F(PlaybackWindowTest, SeekNearTheEndEndsAfterThePlayerShowedItAll) {
    ASSERT_GT(Start(), 0);
    ASSERT_TRUE(WaitUntil([] { return g_pictures.load() >= 5; }, 5000));
    const auto seekAt = Clock::now();
    ASSERT_EQ(NET_PlayBackSeek(handle_, 8), 1);
    ASSERT_TRUE(messages_.WaitFor({MSG_PLAYBACK_END, MSG_PLAYBACK_LOST}, 8000));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - seekAt);
    EXPECT_EQ(messages_.Codes().back(), MSG_PLAYBACK_END);
    // Two seconds were left after the seek; without the seek eight more would have been.
    EXPECT_LT(took.count(), 6000);
    EXPECT_GE(took.count(), 1500) << "the end waits for the pictures to be shown";
    EXPECT_LE(PicturesDuring(300), 1) << "nothing left to show after the end";
}

TEST_F(PlaybackWindowTest, StopWhileWaitingForTheBufferReturnsAtOnce) {
    ASSERT_GT(Start(), 0);
    ASSERT_TRUE(WaitUntil([] { return g_pictures.load() >= 3; }, 5000));
    ASSERT_EQ(NET_PlayBackSeek(handle_, 9), 1);
    ASSERT_EQ(NET_PlayBackPause(handle_, 1), 1);  // the last second stays in the player
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the device sent it all
    const auto before = Clock::now();
    NET_PlayBackStop(handle_);
    handle_ = 0;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before);
    EXPECT_LT(took.count(), 1000);
    for (int32_t c : messages_.Codes()) EXPECT_NE(c, MSG_PLAYBACK_END) << "never shown";
}

// Stopped from inside its decode callback: no callback of the playback (draw or decode) starts
// once the stop returned.
std::atomic<int32_t> g_stopHandle{0};
std::atomic<bool> g_stopReturned{false};
std::atomic<int> g_afterStop{0};

void NET_CALL StopOnTenthPicture(int32_t handle, int32_t, const uint8_t*, int32_t, int32_t width,
                                 int32_t, int32_t type, uint32_t) {
    if (g_stopReturned.load()) g_afterStop.fetch_add(1);
    if (type != 0 || width <= 0 || g_pictures.fetch_add(1) != 10) return;
    g_stopHandle.store(handle);
    NET_PlayBackStop(handle);
    g_stopReturned.store(true);
}

void NET_CALL DrawAfterStop(int32_t port, uint8_t* pixels, int32_t width, int32_t height,
                            int32_t stride, void* user) {
    if (g_stopReturned.load()) g_afterStop.fetch_add(1);
    OnDraw(port, pixels, width, height, stride, user);
}

TEST_F(PlaybackWindowTest, StopFromInsideTheDecodeCallbackEndsEveryCallback) {
    g_stopReturned = false;
    g_afterStop = 0;
    handle_ = NET_PlayBackStart(&login_, &entry_, 0);
    ASSERT_GT(handle_, 0);
    NET_SetDrawCallback(handle_, &DrawAfterStop);
    NET_SetDecodeCallback(handle_, &StopOnTenthPicture, 0);
    ASSERT_TRUE(WaitUntil([] { return g_stopReturned.load(); }, 8000));
    handle_ = 0;  // stopped
    EXPECT_GT(g_drawn.load(), 0) << "pictures were drawn before the stop";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(g_afterStop.load(), 0) << "callbacks after the stop returned";
    EXPECT_EQ(NET_PlayBackPause(g_stopHandle.load(), 1), 0) << "the handle is gone";
}

// A device that goes silent while the host has paused is not lost, however long the pause;
// once resumed, the same silence is, after three wait times (1 s here).
TEST_F(PlaybackWindowTest, SilenceWhilePausedIsNotLost) {
    devsim::CommandServiceConfig config = CommandPortConfig();
    config.faults.mode = devsim::CommandFault::StallAfterFrames;
    config.faults.afterFrames = 100;
    config.idleTimeoutMs = 30000;  // the device holds the connection open meanwhile
    device_ = std::make_unique<Device>(config);
    ASSERT_GT(device_->port, 0);
    login_.port = device_->port;
    NET_SetWaitTime(1, 3, 10);
    ASSERT_GT(Start(), 0);
    ASSERT_TRUE(WaitUntil([] { return g_pictures.load() >= 5; }, 5000));
    ASSERT_EQ(NET_PlayBackPause(handle_, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    for (int32_t c : messages_.Codes()) EXPECT_NE(c, MSG_PLAYBACK_LOST) << "paused";
    ASSERT_EQ(NET_PlayBackPause(handle_, 0), 1);
    EXPECT_TRUE(messages_.WaitFor({MSG_PLAYBACK_LOST}, 10000));
    EXPECT_EQ(NET_GetClientLastError(handle_), NET_ERR_TIMEOUT);
    NET_SetWaitTime(5, 3, 10);
}

TEST_F(PlaybackWindowTest, ControlsOnNoHandleFail) {
    for (int32_t h : {0, -1, 424242}) {
        EXPECT_EQ(NET_PlayBackPause(h, 1), 0);
        EXPECT_EQ(NET_PlayBackSpeed(h, 1), 0);
        EXPECT_EQ(NET_PlayBackSeek(h, 1), 0);
        EXPECT_EQ(NET_PlayBackByFrame(h), 0);
        NET_PlayBackStop(h);
    }
    DeviceLoginInfo nowhere = LoginFor(1);
    EXPECT_EQ(NET_PlayBackStart(&nowhere, &entry_, 0), -1);
    EXPECT_EQ(NET_PlayBackStart(nullptr, &entry_, 0), -1);
}

}  // namespace
}  // namespace playback_test
