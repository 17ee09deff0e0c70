// A live handle shown in host windows (needs an X server; skipped without DISPLAY): the draw
// callback sees the clip's pictures in the first window, NET_ClientSetWnd moves the stream to a
// second one, and refresh and show-rect requests work on the shown stream.
#include <atomic>
#include <cstdlib>

#include "e2e_support.h"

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

using WindowE2E = LiveE2E;

TEST_F(WindowE2E, DrawsInTheHostWindowAndMovesToAnother) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "no X server (DISPLAY unset)";
    std::unique_ptr<Display, DisplayCloser> x(XOpenDisplay(nullptr));
    if (!x) GTEST_SKIP() << "cannot open DISPLAY " << name;
    TestWindow first(x.get());
    TestWindow second(x.get());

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
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "no X server (DISPLAY unset)";
    std::unique_ptr<Display, DisplayCloser> x(XOpenDisplay(nullptr));
    if (!x) GTEST_SKIP() << "cannot open DISPLAY " << name;
    TestWindow window(x.get());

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

}  // namespace
}  // namespace e2e
