// A live handle shown in host windows (needs an X server; skipped without DISPLAY): the draw
// callback sees the clip's pictures in the first window, NET_ClientSetWnd moves the stream to a
// second one, refresh and show-rect requests work on the shown stream, and a stop from inside the
// draw callback is finished on a library thread.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "e2e_support.h"
#include "mirelo/mirelo.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace e2e {
namespace {

constexpr milliseconds kDrawWait{6000};

// One mapped X window of the test's own connection.
class TestWindow {
  public:
    explicit TestWindow(Display* display) : display_(display) {
        const int screen = DefaultScreen(display_);
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 640, 360, 0,
                                      BlackPixel(display_, screen), BlackPixel(display_, screen));
        XSelectInput(display_, window_, StructureNotifyMask);
        XMapWindow(display_, window_);
        for (int n = 0; n < 1000; ++n) {  // wait for the map, bounded
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MapNotify && event.xmap.window == window_) break;
        }
        XSync(display_, False);
    }
    ~TestWindow() {
        XDestroyWindow(display_, window_);
        XSync(display_, False);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    int32_t id() const { return static_cast<int32_t>(window_); }

  private:
    Display* display_;
    Window window_ = 0;
};

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

std::atomic<int> g_draws{0};
std::atomic<int32_t> g_drawWidth{0};
std::atomic<int32_t> g_drawHeight{0};
std::atomic<uintptr_t> g_drawUser{0};

void NET_CALL OnDraw(int32_t, uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                     void* user) {
    if (pixels == nullptr || stride < width * 4) return;
    g_drawWidth.store(width);
    g_drawHeight.store(height);
    g_drawUser.store(reinterpret_cast<uintptr_t>(user));
    g_draws.fetch_add(1);
}

// A live test with a connection of its own to the X server of DISPLAY; skipped without one.
class WindowE2E : public LiveE2E {
  protected:
    void SetUp() override {
        LiveE2E::SetUp();
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0') GTEST_SKIP() << "no X server (DISPLAY unset)";
        x_.reset(XOpenDisplay(nullptr));
        if (!x_) GTEST_SKIP() << "cannot open DISPLAY " << name;
    }
    std::unique_ptr<Display, DisplayCloser> x_;
};

TEST_F(WindowE2E, DrawsInTheHostWindowAndMovesToAnother) {
    TestWindow first(x_.get());
    TestWindow second(x_.get());

    ASSERT_TRUE(StartDevice());
    DeviceLoginInfo login = LoginFor(*device_, 1);
    login.window = first.id();
    const int32_t handle = Start(login);
    ASSERT_GT(handle, 0);
    NET_SetDrawCallback(handle, OnDraw);
    ASSERT_TRUE(HostEvents::Get().WaitFor(
        [] { return HostEvents::Get().CountCode(MSG_LINK_OK) > 0; }, kDrawWait));
    NET_SetDrawCallback(handle, OnDraw);  // with a display: registered with the player at once
    ASSERT_TRUE(HostEvents::Get().WaitFor([] { return g_draws.load() > 5; }, kDrawWait))
        << "no picture drawn in the host window";
    EXPECT_EQ(g_drawWidth.load(), 640);
    EXPECT_EQ(g_drawHeight.load(), 360);
    EXPECT_EQ(g_drawUser.load(), static_cast<uintptr_t>(kUserValue));

    EXPECT_EQ(NET_ClientSetWnd(handle, second.id()), 1);
    const int before = g_draws.load();
    EXPECT_TRUE(HostEvents::Get().WaitFor([&] { return g_draws.load() > before + 5; }, kDrawWait))
        << "no picture drawn after the move";
    EXPECT_EQ(NET_ClientRefreshWnd(handle), 1);
    const NetRect rect{0, 0, 320, 180};
    NET_ShowRect(handle, &rect);
    NET_ShowRect(handle, nullptr);
    EXPECT_EQ(NET_ClientSetWnd(handle, 0), 0) << "0 is no window";
    StopAll();
}

// A window given before the first success is kept (0 to the host: no display yet) and the
// first display shows the stream in it.
TEST_F(WindowE2E, WindowSetBeforeTheConnectionIsUsedByTheFirstDisplay) {
    TestWindow window(x_.get());

    devsim::DeviceConfig config = BaseConfig();
    config.faults.describeStatus = 503;
    ASSERT_TRUE(StartDevice(config));
    const int32_t handle = Start(LoginFor(*device_, 1));
    ASSERT_GT(handle, 0);
    g_draws.store(0);
    NET_SetDrawCallback(handle, OnDraw);
    EXPECT_EQ(NET_ClientSetWnd(handle, window.id()), 0);
    device_->setFaults(devsim::Faults{});
    ASSERT_TRUE(HostEvents::Get().WaitFor(
        [] { return HostEvents::Get().CountCode(MSG_LINK_OK) > 0; }, milliseconds(8000)));
    EXPECT_TRUE(HostEvents::Get().WaitFor([] { return g_draws.load() > 5; }, kDrawWait))
        << "the kept window shows nothing";
    StopAll();
}

// A stop from inside the draw callback, which runs on the player's display thread shared by
// every stream, is finished on a library thread: it returns at once, even while the handle's
// display worker is held up in the host's StreamCallback, and the other handle's pictures go on
// being drawn meanwhile; the stopped handle's player stream is closed and no draw of it starts
// after the stop returned.
std::atomic<int32_t> g_stopHandle{0};
std::atomic<int32_t> g_stopResult{-1};
std::atomic<int32_t> g_stopPort{0};
std::atomic<bool> g_holdStream{false};  // the stopped handle's StreamCallback waits while set
std::atomic<bool> g_insideHold{false};  // the StreamCallback is held right now
std::atomic<bool> g_stopReturned{false};
std::atomic<bool> g_heldAtReturn{false};  // the StreamCallback was still held when it returned
std::atomic<int> g_drawsAfterStop{0};
std::atomic<int> g_otherDraws{0};

void NET_CALL HeldStream(int32_t handle, const uint8_t* data, int32_t length, const void* info24,
                         uint32_t user) {
    HostEvents::OnStream(handle, data, length, info24, user);
    if (!g_holdStream.load()) return;
    g_insideHold.store(true);
    for (int i = 0; i < 300 && g_holdStream.load(); ++i)  // bounded: 3 s
        std::this_thread::sleep_for(milliseconds(10));
    g_insideHold.store(false);
}

void NET_CALL StopOnFifthDraw(int32_t port, uint8_t*, int32_t, int32_t, int32_t, void*) {
    if (g_stopReturned.load()) g_drawsAfterStop.fetch_add(1);
    if (g_draws.fetch_add(1) != 5) return;
    g_stopPort.store(port);
    g_holdStream.store(true);
    for (int i = 0; i < 200 && !g_insideHold.load(); ++i)  // the display worker is held (2 s)
        std::this_thread::sleep_for(milliseconds(10));
    g_stopResult.store(NET_ClientStop(g_stopHandle.load()));
    g_heldAtReturn.store(g_insideHold.load());
    g_stopReturned.store(true);
}

void NET_CALL CountOtherDraws(int32_t, uint8_t*, int32_t, int32_t, int32_t, void*) {
    g_otherDraws.fetch_add(1);
}

TEST_F(WindowE2E, StopFromInsideTheDrawCallbackIsFinishedOnALibraryThread) {
    TestWindow first(x_.get());
    TestWindow second(x_.get());
    g_draws.store(0);

    ASSERT_TRUE(StartDevice());
    DeviceLoginInfo other = LoginFor(*device_, 1);
    other.window = second.id();
    const int32_t otherHandle = Start(other);
    ASSERT_GT(otherHandle, 0);
    NET_SetDrawCallback(otherHandle, CountOtherDraws);
    ASSERT_TRUE(HostEvents::Get().WaitFor([] { return g_otherDraws.load() > 5; }, kDrawWait));

    DeviceLoginInfo login = LoginFor(*device_, 1);
    login.window = first.id();
    const int32_t handle = NET_ClientStart(&login, HeldStream);
    ASSERT_GT(handle, 0);
    g_stopHandle.store(handle);
    NET_SetDrawCallback(handle, StopOnFifthDraw);
    ASSERT_TRUE(HostEvents::Get().WaitFor([] { return g_stopReturned.load(); }, kDrawWait))
        << "the stop inside the draw callback did not return";
    EXPECT_EQ(g_stopResult.load(), 1);
    EXPECT_TRUE(g_heldAtReturn.load()) << "the stop waited for the handle's display worker";
    // The stopped handle's display worker is still held in its StreamCallback: the other
    // handle's pictures are drawn all the same.
    const int before = g_otherDraws.load();
    EXPECT_TRUE(HostEvents::Get().WaitFor([&] { return g_otherDraws.load() > before + 5; },
                                          milliseconds(1500)))
        << "the shared display thread was held up by the stop";
    g_holdStream.store(false);
    int32_t width = 0, height = 0;
    EXPECT_TRUE(HostEvents::Get().WaitFor(
        [&] { return Orv_GetPictureSize(g_stopPort.load(), &width, &height) != 0; }, kDrawWait))
        << "the stopped handle's player stream is still open";
    EXPECT_EQ(g_drawsAfterStop.load(), 0) << "drawn after the stop returned";
    EXPECT_EQ(NET_GetClientLinkState(handle), LINK_STATE_NO_HANDLE) << "the handle is gone";
    StopAll();
}

}  // namespace
}  // namespace e2e
