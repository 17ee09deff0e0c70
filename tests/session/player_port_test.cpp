// A handle's player stream: what the host asks for while no stream is open waits for the next
// stream, slot calls without a stream fail without reaching the player, and the decode callback
// reaches the host with the handle's value.
#include "session/player_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "mirelo/mirelo.h"
#include "support/clip_files.h"
#include "support/wait_until.h"

namespace {

using rtsp_access::HostCallbackTarget;
using rtsp_access::PlayerPort;
using trelvik_test::WaitUntil;

class Target : public HostCallbackTarget {
  public:
    // The decode test expects exactly this number as the callback's first argument, so the two
    // change together.
    int32_t OwnerHandle() const override { return 4242; }
};

// The decode callback is a plain function pointer and can't capture anything, so it leaves its
// results in globals. They are atomic because the test polls them while the player may be decoding
// on another thread.
std::atomic<int> g_decoded{0};
std::atomic<int32_t> g_decodeHandle{0};
std::atomic<uint32_t> g_decodeUser{0};
std::atomic<int32_t> g_decodeWidth{0};

void NET_CALL OnDecode(int32_t handle, int32_t, const uint8_t*, int32_t, int32_t width, int32_t,
                       int32_t, uint32_t user) {
    g_decodeHandle.store(handle);
    g_decodeUser.store(user);
    g_decodeWidth.store(width);
    // Counted last: a test that sees the count above zero also finds the handle, user value and
    // width of a finished call.
    g_decoded.fetch_add(1);
}

// Zeroed first, so every field not set here reaches the player as 0. The kind suits Open; FeedClip
// changes it to video for the data.
OrvStreamInfo H264Header() {
    OrvStreamInfo info;
    std::memset(&info, 0, sizeof info);
    info.videoCodec = 96;
    info.frameRate = 25;
    info.width = 640;
    info.height = 360;
    info.kind = ORV_KIND_STREAM_START;
    return info;
}

// Feeds the clip's first units (parameter sets and the first pictures) to the open stream.
void FeedClip(PlayerPort& port, size_t units) {
    auto nals = trelvik_test::SplitAnnexB(
        trelvik_test::ReadFile(std::string(TRELVIK_CLIP_DIR) + "/h264_640x360.h264"));
    // Keeps nals[i] in range below. A fatal failure here returns from this helper only, not from
    // the test that called it.
    ASSERT_GT(nals.size(), units);
    OrvStreamInfo info = H264Header();
    info.kind = ORV_KIND_VIDEO;
    for (size_t i = 0; i < units; ++i) {
        // The split units come without their start code, so it is put back: a unit of 10 bytes
        // goes in as 14.
        std::vector<uint8_t> unit = {0, 0, 0, 1};
        unit.insert(unit.end(), nals[i].begin(), nals[i].end());
        // A full buffer gets the same unit again after 5 ms, so none is skipped for lack of room.
        // Any other result, an error too, moves on to the next unit. The retry has no time limit,
        // which is why the tests call Play before feeding.
        while (port.InputData(unit.data(), static_cast<int32_t>(unit.size()), &info) ==
               ORV_ERR_BUFFER_FULL)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class PlayerPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(Orv_Initial(), 0);
        // Globals outlive a test: without the reset, a count left by an earlier test would break
        // the one that expects no callback.
        g_decoded.store(0);
        g_decodeHandle.store(0);
    }
    // Each test's port is a local of its body, so it is gone before the library is freed.
    void TearDown() override { Orv_Free(); }
    Target target_;
};

TEST_F(PlayerPortTest, SlotsWithoutAStreamFailAndChangeNothing) {
    PlayerPort port(target_, 0);
    int32_t w = 0, h = 0;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Refresh(), -1);
    EXPECT_EQ(port.StopRecord(), -1);
    EXPECT_EQ(port.StartRecord("/tmp/never.mp4", 0, 25), -1);
    EXPECT_EQ(port.Snapshot("/tmp/never.jpg"), -1);
    EXPECT_EQ(port.GetPictureSize(&w, &h), -1);
    EXPECT_EQ(port.StopAudio(), -1);
    EXPECT_FALSE(port.SoundOn()) << "a failed stop must not turn sound on";
    EXPECT_EQ(port.PlayAudio(), -1);
    EXPECT_FALSE(port.SoundOn());
    uint8_t byte = 0;
    // Input reports its own error code here, unlike the -1 of the calls above.
    EXPECT_EQ(port.InputData(&byte, 1, nullptr), ORV_ERR_BAD_PORT);
}

TEST_F(PlayerPortTest, WindowIsKeptForTheNextStream) {
    PlayerPort port(target_, 0);
    EXPECT_EQ(port.SetWindow(0), -1);
    EXPECT_EQ(port.SetWindow(-1), -1);
    // Same result as for the refused 0 and -1, yet this value is kept; only Window() shows the
    // difference.
    EXPECT_EQ(port.SetWindow(77), -1) << "no stream is open";
    EXPECT_EQ(port.Window(), 77) << "the window waits for the next stream";
}

TEST_F(PlayerPortTest, DecodeCallbackSetBeforeTheStreamReachesTheHost) {
    PlayerPort port(target_, 0);
    port.SetDecodeCallback(OnDecode, 99);
    ASSERT_EQ(port.Open(H264Header(), 1, nullptr, nullptr), 0);
    EXPECT_TRUE(port.IsOpen());
    // The refused second open must leave the first stream usable, as the steps below rely on it.
    EXPECT_EQ(port.Open(H264Header(), 1, nullptr, nullptr), -1) << "one stream at a time";
    EXPECT_EQ(port.Play(), 0);
    FeedClip(port, 12);
    ASSERT_TRUE(WaitUntil([] { return g_decoded.load() > 0; }, 10000));
    EXPECT_EQ(g_decodeHandle.load(), 4242);
    EXPECT_EQ(g_decodeUser.load(), 99u);
    EXPECT_EQ(g_decodeWidth.load(), 640);
    int32_t w = 0, h = 0;
    EXPECT_EQ(port.GetPictureSize(&w, &h), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.GetPictureSize(&w, &h), -1);
}

TEST_F(PlayerPortTest, NoDecodeCallbackOnceHostCallbacksAreOff) {
    PlayerPort port(target_, 0);
    target_.TurnOffHostCallbacks();
    ASSERT_EQ(port.Open(H264Header(), 1, nullptr, nullptr), 0);
    port.SetDecodeCallback(OnDecode, 1);  // registered on the open stream
    ASSERT_EQ(port.Play(), 0);
    FeedClip(port, 12);
    int32_t w = 0, h = 0;
    // Waits until the player knows the picture size; without that, a count of zero could just mean
    // that nothing had been decoded yet.
    ASSERT_TRUE(WaitUntil([&] { return port.GetPictureSize(&w, &h) == 0; }, 10000));
    EXPECT_EQ(g_decoded.load(), 0);
}

TEST_F(PlayerPortTest, SoundStaysOnAcrossStreams) {
    PlayerPort port(target_, 0);
    ASSERT_EQ(port.Open(H264Header(), 1, nullptr, nullptr), 0);
    ASSERT_EQ(port.PlayAudio(), 0);  // SDL's dummy sound driver
    EXPECT_TRUE(port.SoundOn());
    port.Close();
    EXPECT_TRUE(port.SoundOn()) << "the host's choice outlives the stream";
    ASSERT_EQ(port.Open(H264Header(), 1, nullptr, nullptr), 0);
    EXPECT_EQ(port.Play(), 0);
    // No second PlayAudio was made: the choice from the first stream still holds on this one.
    EXPECT_TRUE(port.SoundOn());
    EXPECT_EQ(port.StopAudio(), 0);
    EXPECT_FALSE(port.SoundOn());
}

}  // namespace
