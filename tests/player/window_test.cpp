// Showing in the host's X11 windows (under Xvfb with ./run test): a clip of known colours is
// compared with screenshots of the window region by region; moving to a second window, the
// display area and the draw callback. Skipped when DISPLAY is unset.
#include <algorithm>
#include <cstdlib>

#include "clip_util.h"
#include "player/test_hooks.h"

// Xlib after GoogleTest: its None and Bool macros clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace player_test {
namespace {

class Window : public PlayerTest {
  protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        XInitThreads();
        // An X server without -noreset resets when its last client leaves and refuses
        // connections meanwhile: try again for a little while.
        waitFor([this] { return (display_ = XOpenDisplay(nullptr)) != nullptr; },
                std::chrono::milliseconds(2000));
        if (display_ == nullptr) GTEST_SKIP() << "X display cannot be opened: errno " << errno;
        PlayerTest::SetUp();
        units_ = encodeQuadrantClip(320, 180, 5);
        ASSERT_EQ(units_.size(), 5u);
        OrvStreamInfo h = header(ORV_VIDEO_H264, 0, ORV_MODE_LIVE);
        ASSERT_EQ(Orv_OpenStream(&h, &port_, 0), ORV_OK);
        got_.attach(port_);
    }
    void TearDown() override {
        if (display_ == nullptr) return;
        if (port_ != 0) {
            EXPECT_EQ(Orv_CloseStream(port_), ORV_OK);
        }
        PlayerTest::TearDown();
        for (::Window w : windows_) XDestroyWindow(display_, w);
        XCloseDisplay(display_);
    }

    ::Window makeWindow(int width, int height) {
        ::Window root = DefaultRootWindow(display_);
        ::Window w = XCreateSimpleWindow(display_, root, 10, 10, static_cast<unsigned>(width),
                                         static_cast<unsigned>(height), 0, 0, 0);
        XSelectInput(display_, w, StructureNotifyMask);
        XMapWindow(display_, w);
        XEvent event;
        do {
            XNextEvent(display_, &event);
        } while (event.type != MapNotify || event.xmap.window != w);
        XSync(display_, False);
        windows_.push_back(w);
        return w;
    }

    Rgb pixel(::Window w, int x, int y) {
        XImage* image = XGetImage(display_, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return Rgb{-1, -1, -1};
        unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return Rgb{static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                   static_cast<int>(p & 0xff)};
    }

    static bool near(const Rgb& a, const Rgb& b) {
        return std::abs(a.r - b.r) <= 30 && std::abs(a.g - b.g) <= 30 && std::abs(a.b - b.b) <= 30;
    }

    // Waits until each probe point of the window shows its colour.
    bool shows(::Window w, const std::vector<std::pair<std::pair<int, int>, Rgb>>& expected) {
        return waitFor([&] {
            for (const auto& e : expected) {
                if (!near(pixel(w, e.first.first, e.first.second), e.second)) return false;
            }
            return true;
        });
    }

    // Centres of the four quadrants of a window, with the clip's colours.
    static std::vector<std::pair<std::pair<int, int>, Rgb>> quadrants(int width, int height) {
        return {{{width / 4, height / 4}, kQuadrants[0]},
                {{width * 3 / 4, height / 4}, kQuadrants[1]},
                {{width / 4, height * 3 / 4}, kQuadrants[2]},
                {{width * 3 / 4, height * 3 / 4}, kQuadrants[3]}};
    }

    void describe(::Window w, int width, int height) {
        for (const auto& e : quadrants(width, height)) {
            Rgb p = pixel(w, e.first.first, e.first.second);
            ADD_FAILURE() << "at " << e.first.first << "," << e.first.second << ": " << p.r << " "
                          << p.g << " " << p.b;
        }
    }

    Display* display_ = nullptr;
    std::vector<::Window> windows_;
    std::vector<Bytes> units_;
    int32_t port_ = 0;
    Collector got_;
};

TEST_F(Window, ShowsTheClipScaledAndMovesToASecondWindow) {
    ::Window first = makeWindow(400, 240);
    ASSERT_EQ(Orv_Play(port_, static_cast<int32_t>(first), 0), ORV_OK);
    feedAll(port_, units_, videoInfo(ORV_VIDEO_H264));
    ASSERT_TRUE(waitFor([&] { return got_.pictureCount() == 5; }));
    if (!shows(first, quadrants(400, 240))) describe(first, 400, 240);
    // The count goes up just after the present that the window already shows.
    EXPECT_TRUE(waitFor([&] { return mirelo::testing::presentedPictures(port_) >= 1u; }));

    ::Window second = makeWindow(240, 300);
    ASSERT_EQ(Orv_Play(port_, static_cast<int32_t>(second), 0), ORV_OK);
    // The last picture appears at once, scaled to the new window's size.
    if (!shows(second, quadrants(240, 300))) describe(second, 240, 300);
    XWindowAttributes attributes;
    EXPECT_NE(XGetWindowAttributes(display_, first, &attributes), 0);  // the host's window lives
    EXPECT_EQ(attributes.width, 400);

    // Window 0: decoding goes on without showing.
    ASSERT_EQ(Orv_Play(port_, 0, 0), ORV_OK);
    EXPECT_EQ(mirelo::testing::presentedPictures(port_), 0u);
    feedAll(port_, units_, videoInfo(ORV_VIDEO_H264));
    EXPECT_TRUE(waitFor([&] { return got_.pictureCount() == 10; }));
    EXPECT_EQ(Orv_Refresh(port_), ORV_ERR_FAILED);
}

TEST_F(Window, FollowsTheHostResizingItsWindow) {
    ::Window w = makeWindow(400, 240);
    ASSERT_EQ(Orv_Play(port_, static_cast<int32_t>(w), 0), ORV_OK);
    feedAll(port_, units_, videoInfo(ORV_VIDEO_H264));
    ASSERT_TRUE(shows(w, quadrants(400, 240)));
    XResizeWindow(display_, w, 600, 300);
    XSync(display_, False);
    // Redrawn at the new size without a new picture: the bottom-right quadrant now reaches out
    // to where the old window ended.
    if (!shows(w, quadrants(600, 300))) describe(w, 600, 300);
    EXPECT_TRUE(shows(w, {{{590, 290}, kQuadrants[3]}}));
}

TEST_F(Window, ShowRectShowsOnlyThatAreaOfThePicture) {
    ::Window w = makeWindow(320, 200);
    ASSERT_EQ(Orv_Play(port_, static_cast<int32_t>(w), 0), ORV_OK);
    feedAll(port_, units_, videoInfo(ORV_VIDEO_H264));
    ASSERT_TRUE(shows(w, quadrants(320, 200)));
    OrvRect bottomRight{160, 90, 320, 180};
    ASSERT_EQ(Orv_ShowRect(port_, &bottomRight), ORV_OK);
    EXPECT_TRUE(shows(
        w, {{{20, 20}, kQuadrants[3]}, {{300, 180}, kQuadrants[3]}, {{160, 100}, kQuadrants[3]}}));
    // The area stays with the stream when it moves to another window.
    ::Window other = makeWindow(200, 100);
    ASSERT_EQ(Orv_Play(port_, static_cast<int32_t>(other), 0), ORV_OK);
    EXPECT_TRUE(shows(other, {{{10, 10}, kQuadrants[3]}, {{190, 90}, kQuadrants[3]}}));
    ASSERT_EQ(Orv_ShowRect(port_, nullptr), ORV_OK);
    EXPECT_TRUE(shows(other, quadrants(200, 100)));
    OrvRect empty{10, 10, 10, 20};
    EXPECT_EQ(Orv_ShowRect(port_, &empty), ORV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Orv_Refresh(port_), ORV_OK);
}

// The draw callback paints the top half yellow; the window shows what it drew.
void ORV_CALL paintTopHalf(int32_t, uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                           void* user) {
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = pixels + y * stride + x * 4;
            p[0] = 0;    // B
            p[1] = 255;  // G
            p[2] = 255;  // R
        }
    }
    ++*static_cast<std::atomic<int>*>(user);
}

TEST_F(Window, DrawCallbackDrawsOverThePicture) {
    std::atomic<int> draws{0};
    ::Window w = makeWindow(320, 180);
    ASSERT_EQ(Orv_SetDrawCallBack(port_, &paintTopHalf, &draws), ORV_OK);
    ASSERT_EQ(Orv_Play(port_, static_cast<int32_t>(w), 0), ORV_OK);
    feedAll(port_, units_, videoInfo(ORV_VIDEO_H264));
    const Rgb yellow{255, 255, 0};
    EXPECT_TRUE(shows(w, {{{80, 40}, yellow},
                          {{240, 40}, yellow},
                          {{80, 135}, kQuadrants[2]},
                          {{240, 135}, kQuadrants[3]}}));
    EXPECT_GE(draws.load(), 1);
    ASSERT_EQ(Orv_SetDrawCallBack(port_, nullptr, nullptr), ORV_OK);
    EXPECT_EQ(Orv_Refresh(port_), ORV_OK);
    EXPECT_TRUE(shows(w, quadrants(320, 180)));
}

// X errors of bad or vanished host windows must not end the process (Xlib's default handler
// would): a window id that names no window is refused, and a window the host destroys while it
// is shown is simply no longer drawn into.
TEST_F(Window, WindowsThatDoNotExistOrVanishAreNoCrash) {
    EXPECT_EQ(Orv_Play(port_, 0x3ffffff, 0), ORV_ERR_FAILED);
    ::Window doomed = makeWindow(160, 90);
    ASSERT_EQ(Orv_Play(port_, static_cast<int32_t>(doomed), 0), ORV_OK);
    feedAll(port_, units_, videoInfo(ORV_VIDEO_H264));
    ASSERT_TRUE(shows(doomed, quadrants(160, 90)));
    XDestroyWindow(display_, doomed);
    XSync(display_, False);
    windows_.erase(std::find(windows_.begin(), windows_.end(), doomed));
    feedAll(port_, units_, videoInfo(ORV_VIDEO_H264));
    ASSERT_TRUE(waitFor([&] { return got_.pictureCount() == 10; }));
    EXPECT_EQ(Orv_Refresh(port_), ORV_OK);
    ::Window next = makeWindow(200, 120);
    ASSERT_EQ(Orv_Play(port_, static_cast<int32_t>(next), 0), ORV_OK);
    EXPECT_TRUE(shows(next, quadrants(200, 120)));
}

// A draw callback that takes its own stream off the window while it is being drawn. The first
// call stores its result before it is counted, since the test waits on the count.
struct Unplug {
    std::atomic<bool> first{true};
    std::atomic<int> calls{0};
    std::atomic<int> result{1};
    static void ORV_CALL onDraw(int32_t port, uint8_t*, int32_t, int32_t, int32_t, void* user) {
        auto* self = static_cast<Unplug*>(user);
        if (self->first.exchange(false)) self->result = Orv_Play(port, 0, 0);
        ++self->calls;
    }
};

TEST_F(Window, DrawCallbackMayTakeItsStreamOffTheWindow) {
    Unplug unplug;
    ::Window w = makeWindow(160, 90);
    ASSERT_EQ(Orv_SetDrawCallBack(port_, &Unplug::onDraw, &unplug), ORV_OK);
    ASSERT_EQ(Orv_Play(port_, static_cast<int32_t>(w), 0), ORV_OK);
    feedAll(port_, units_, videoInfo(ORV_VIDEO_H264));
    ASSERT_TRUE(waitFor([&] { return unplug.calls.load() >= 1 && got_.pictureCount() == 5; }));
    EXPECT_EQ(unplug.result.load(), ORV_OK);
    feedAll(port_, units_, videoInfo(ORV_VIDEO_H264));
    ASSERT_TRUE(waitFor([&] { return got_.pictureCount() == 10; }));
    EXPECT_EQ(unplug.calls.load(), 1);  // no longer shown
    EXPECT_EQ(Orv_Refresh(port_), ORV_ERR_FAILED);
}

// The display thread runs only while a stream is shown in a window: not before the first, not
// after the last went (or when the window named was refused), and again with the next window.
TEST_F(Window, DisplayThreadRunsOnlyWhileAWindowIsShown) {
    const int base = baseThreadCount();  // the stream is open, not fed: no thread of the library
    ::Window w = makeWindow(200, 120);
    ASSERT_EQ(Orv_Play(port_, static_cast<int32_t>(w), 0), ORV_OK);
    EXPECT_GT(threadCount(), base);
    ASSERT_EQ(Orv_Play(port_, 0, 0), ORV_OK);
    EXPECT_TRUE(waitFor([&] { return threadCount() == base; })) << threadCount() << " vs " << base;
    EXPECT_EQ(Orv_Play(port_, 0x3ffffff, 0), ORV_ERR_FAILED);
    EXPECT_TRUE(waitFor([&] { return threadCount() == base; })) << threadCount() << " vs " << base;

    ::Window next = makeWindow(240, 160);
    ASSERT_EQ(Orv_Play(port_, static_cast<int32_t>(next), 0), ORV_OK);
    feedAll(port_, units_, videoInfo(ORV_VIDEO_H264));
    if (!shows(next, quadrants(240, 160))) describe(next, 240, 160);
    EXPECT_EQ(Orv_Refresh(port_), ORV_OK);
    // Closing the stream takes its window away: nothing of the library runs any more.
    EXPECT_EQ(Orv_CloseStream(port_), ORV_OK);
    port_ = 0;
    EXPECT_TRUE(waitFor([&] { return threadCount() == base; })) << threadCount() << " vs " << base;
}

}  // namespace
}  // namespace player_test
