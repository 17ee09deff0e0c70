// Back-pressure of the input queue, argument errors of the exports and the close contract.
#include <atomic>
#include <condition_variable>

#include "clip_util.h"
#include "player/limits.h"

namespace player_test {
namespace {

// A decode callback that holds the decode thread until released.
struct Gate {
    // Guards open only. The entered counter is atomic instead, because the test polls it without
    // taking the lock.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> entered{0};
    // Counts itself before it blocks, so entered == 1 tells the test that the decode thread has
    // arrived here and is about to wait. The predicate also covers a release that came first: the
    // wait then returns at once.
    static void ORV_CALL onDecode(int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                                  void* user) {
        auto* gate = static_cast<Gate*>(user);
        ++gate->entered;
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->cv.wait(lock, [gate] { return gate->open; });
    }
    // Opens the gate for good: open is never reset, so later callbacks pass straight through and
    // the queue can drain.
    void release() {
        {
            // The flag changes under the mutex. Otherwise a callback could test the predicate,
            // miss the notification before it sleeps, and hang the decode thread.
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

struct FillCase {
    const char* name;
    // A minimum, not an exact size: the test never shrinks the frame, so 0 means the P-frame goes
    // in as it is.
    size_t frameBytes;  // size of each frame pushed while decoding is held
    size_t expectedAccepted;
};

class BackPressure : public PlayerTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(BackPressure, RefusesWhileHeldAndAcceptsAfterDraining) {
    std::vector<Bytes> units = splitAccessUnits(readFile(clipPath("h264_640x360.h264")), false);
    OrvStreamInfo h = header(ORV_VIDEO_H264, 0, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 0), ORV_OK);
    Gate gate;
    ASSERT_EQ(Orv_SetDecodeCallBack(port, &Gate::onDecode, &gate), ORV_OK);
    OrvStreamInfo info = videoInfo(ORV_VIDEO_H264);
    // The first unit goes in alone and is waited for, so that it is already with the decode thread
    // when counting starts. Otherwise the number of accepted frames would depend on timing.
    ASSERT_EQ(
        Orv_InputData(port, units[0].data(), static_cast<int32_t>(units[0].size()), &info, nullptr),
        ORV_OK);
    ASSERT_TRUE(waitFor([&] { return gate.entered.load() == 1; }));  // decoding is now held

    // Non-key frames of the given size (a P-frame padded with zero bytes).
    Bytes frame = units[1];
    // Taking the larger of the two sizes means the resize can pad the frame but not cut it.
    frame.resize(std::max(frame.size(), GetParam().frameBytes), 0);
    size_t accepted = 0;
    int32_t r = ORV_OK;
    // The cap ends the loop if the queue never refuses. r is then still ORV_OK and the check below
    // fails instead of the test running forever.
    while (accepted < 10000) {
        r = Orv_InputData(port, frame.data(), static_cast<int32_t>(frame.size()), &info, nullptr);
        if (r != ORV_OK) break;
        ++accepted;
    }
    EXPECT_EQ(r, ORV_ERR_BUFFER_FULL);
    EXPECT_EQ(accepted, GetParam().expectedAccepted);
    // Still full a moment later: nothing drains while decoding is held.
    EXPECT_EQ(Orv_InputData(port, frame.data(), static_cast<int32_t>(frame.size()), &info, nullptr),
              ORV_ERR_BUFFER_FULL);
    gate.release();
    // Draining happens on another thread after the release, so the push is retried until one is
    // accepted.
    EXPECT_TRUE(waitFor([&] {
        return Orv_InputData(port, frame.data(), static_cast<int32_t>(frame.size()), &info,
                             nullptr) == ORV_OK;
    }));
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
}

// The first case reaches the frame limit with small frames, the second the byte limit with 1 MiB
// frames. The second expects the byte limit divided by 1 MiB, which holds only while that quotient
// stays below the frame limit.
INSTANTIATE_TEST_SUITE_P(
    Bounds, BackPressure,
    ::testing::Values(FillCase{"frames", 0, mirelo::kMaxQueuedFrames},
                      FillCase{"bytes", 1u << 20, mirelo::kMaxQueuedBytes / (1u << 20)}),
    [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

// A plain TEST without the fixture, as no Orv_Initial may have run. Port 1 with null data still
// gives ORV_ERR_NOT_INITIALISED, so that check comes before the port and argument checks.
TEST(PlayerApi, EveryCallBeforeInitialIsRefused) {
    int32_t port = 0;
    OrvStreamInfo h = header(ORV_VIDEO_H264, 0, ORV_MODE_LIVE);
    EXPECT_EQ(Orv_OpenStream(&h, &port, 0), ORV_ERR_NOT_INITIALISED);
    EXPECT_EQ(Orv_InputData(1, nullptr, 0, &h, nullptr), ORV_ERR_NOT_INITIALISED);
    EXPECT_EQ(Orv_Free(), ORV_ERR_NOT_INITIALISED);
    EXPECT_NE(Orv_GetVersion(), nullptr);
}

TEST_F(PlayerTest, BadPortsAndArgumentsAreRefused) {
    OrvStreamInfo h = header(ORV_VIDEO_H264, 0, ORV_MODE_LIVE);
    int32_t port = 0;
    EXPECT_EQ(Orv_OpenStream(nullptr, &port, 0), ORV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Orv_OpenStream(&h, nullptr, 0), ORV_ERR_BAD_ARGUMENT);
    ASSERT_EQ(Orv_OpenStream(&h, &port, 0), ORV_OK);
    uint8_t byte = 0;
    OrvStreamInfo info = videoInfo(ORV_VIDEO_H264);
    // The calls run in the order listed while the array is built, and results are compared
    // afterwards. "stop without record" relies on the two refused Orv_StartRecord calls before it
    // having started nothing. Sizes 5 and kMaxFrameBytes + 1 have no such data behind them, so
    // they must be refused before any read. Two refused opens get &port as their output, and the
    // checks after the table need port unchanged.
    struct Call {
        const char* what;
        int32_t result;
        int32_t expected;
    } calls[] = {
        {"input null info", Orv_InputData(port, &byte, 1, nullptr, nullptr), ORV_ERR_BAD_ARGUMENT},
        {"input negative", Orv_InputData(port, &byte, -1, &info, nullptr), ORV_ERR_BAD_ARGUMENT},
        {"input null data", Orv_InputData(port, nullptr, 5, &info, nullptr), ORV_ERR_BAD_ARGUMENT},
        {"input huge", Orv_InputData(port, &byte, mirelo::kMaxFrameBytes + 1, &info, nullptr),
         ORV_ERR_BAD_ARGUMENT},
        {"input port 0", Orv_InputData(0, &byte, 1, &info, nullptr), ORV_ERR_BAD_PORT},
        {"input stale port", Orv_InputData(port + 1000, &byte, 1, &info, nullptr),
         ORV_ERR_BAD_PORT},
        {"play port -1", Orv_Play(-1, 0, 0), ORV_ERR_BAD_PORT},
        {"record bad type", Orv_StartRecord(port, "/tmp/x.mp4", 7, 25), ORV_ERR_BAD_ARGUMENT},
        {"record null path", Orv_StartRecord(port, nullptr, 0, 25), ORV_ERR_BAD_ARGUMENT},
        {"stop without record", Orv_StopRecord(port), ORV_ERR_FAILED},
        {"size null", Orv_GetPictureSize(port, nullptr, nullptr), ORV_ERR_BAD_ARGUMENT},
        {"speed unknown", Orv_SetSpeed(port, 9), ORV_ERR_FAILED /* live stream: no pacing */},
        {"capture bad format", Orv_OpenCaptureSound(&port, 2, 8000, 16, 1), ORV_ERR_BAD_ARGUMENT},
        {"capture bad handle", Orv_StartCaptureSound(12345), ORV_ERR_BAD_PORT},
        {"record file null", Orv_OpenStreamRecord(nullptr, &h, &port), ORV_ERR_BAD_ARGUMENT},
        {"record file bad handle", Orv_CloseStreamRecord(4242), ORV_ERR_BAD_PORT},
    };
    for (const Call& c : calls) EXPECT_EQ(c.result, c.expected) << c.what;
    int32_t w = 0, hgt = 0;
    // The pointers are valid this time, so the answer changes from a bad argument to not ready: no
    // picture has been decoded.
    EXPECT_EQ(Orv_GetPictureSize(port, &w, &hgt), ORV_ERR_NOT_READY);
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
    EXPECT_EQ(Orv_CloseStream(port), ORV_ERR_BAD_PORT);
}

// A callback that tries to close its own stream is refused; Orv_CloseStream from outside returns
// only after the callbacks, and none comes afterwards.
struct CloseProbe {
    std::atomic<int> calls{0};
    // Starts at a value that the first callback overwrites with the result of its own close.
    std::atomic<int> closeResult{1};
    static void ORV_CALL onDecode(int32_t port, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                                  void* user) {
        auto* self = static_cast<CloseProbe*>(user);
        // The post-increment lets only the first call try to close; later ones just count.
        if (self->calls++ == 0) self->closeResult = Orv_CloseStream(port);
        // Makes each callback last at least a millisecond, so a close from outside is likely to
        // meet one still running.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST_F(PlayerTest, CloseWaitsForCallbacksAndRefusesFromInside) {
    std::vector<Bytes> units = splitAccessUnits(readFile(clipPath("h264_640x360.h264")), false);
    OrvStreamInfo h = header(ORV_VIDEO_H264, 0, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 0), ORV_OK);
    CloseProbe probe;
    ASSERT_EQ(Orv_SetDecodeCallBack(port, &CloseProbe::onDecode, &probe), ORV_OK);
    feedAll(port, std::vector<Bytes>(units.begin(), units.begin() + 100),
            videoInfo(ORV_VIDEO_H264));
    // Five callbacks are enough to know that the close from inside has been tried, and the wait
    // ends long before 100 pictures are through.
    ASSERT_TRUE(waitFor([&] { return probe.calls.load() >= 5; }));
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
    const int after = probe.calls.load();
    // Callbacks take about 1 ms each, so 50 ms leaves ample time for a late one to raise the
    // count.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(probe.calls.load(), after);
    EXPECT_EQ(probe.closeResult.load(), ORV_ERR_FAILED);
}

}  // namespace
}  // namespace player_test
