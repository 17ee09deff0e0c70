// Paced playback driven by a test clock: speeds, pause, one-by-one, buffer info, reset and the
// end of a stream.
#include "clip_util.h"
#include "player/test_hooks.h"

namespace player_test {
namespace {

// The media time each picture's decode callback reads for itself (Orv_GetPictureTime).
struct TimeProbe {
    std::mutex mutex;
    std::vector<int64_t> times;

    static void ORV_CALL onDecode(int32_t port, const uint8_t*, int32_t, int32_t, int32_t,
                                  int32_t type, void* user) {
        if (type != ORV_DECODED_I420) return;
        int64_t ms = -1;
        const int32_t result = Orv_GetPictureTime(port, &ms);
        auto* self = static_cast<TimeProbe*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->times.push_back(result == ORV_OK ? ms : result);
    }
    std::vector<int64_t> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return times;
    }
};

class Paced : public PlayerTest {
  protected:
    void SetUp() override {
        PlayerTest::SetUp();
        clock_ = std::make_shared<mirelo::ManualClock>();
        mirelo::testing::setClock(clock_);
        units_ = splitAccessUnits(readFile(clipPath("h264_640x360.h264")), false);
        ASSERT_EQ(units_.size(), 250u);
        OrvStreamInfo h = header(ORV_VIDEO_H264, 0, ORV_MODE_PACED);
        ASSERT_EQ(Orv_OpenStream(&h, &port_, 0), ORV_OK);
        got_.attach(port_);
    }
    void TearDown() override {
        EXPECT_EQ(Orv_CloseStream(port_), ORV_OK);
        PlayerTest::TearDown();
    }
    // Frames first..last-1, with their times (40 ms apart) or none (paced by the frame rate).
    void feed(size_t first, size_t last, bool timed = true) {
        for (size_t i = first; i < last; ++i) {
            OrvStreamInfo v = videoInfo(ORV_VIDEO_H264, timed ? static_cast<uint32_t>(i * 40) : 0);
            feedAll(port_, {units_[i]}, v);
        }
    }
    // Waits until the count of shown pictures settles at expected (checked for a short while).
    void expectShown(int expected) {
        EXPECT_TRUE(waitFor([&] { return got_.pictureCount() >= expected; }))
            << "shown " << got_.pictureCount() << ", expected " << expected;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(got_.pictureCount(), expected);
    }
    void advance(int64_t ms) { clock_->advance(ms); }

    std::shared_ptr<mirelo::ManualClock> clock_;
    std::vector<Bytes> units_;
    int32_t port_ = 0;
    Collector got_;
    TimeProbe probe_;  // outlives the stream, which TearDown closes
};

TEST_F(Paced, EachPictureReadsItsOwnFrameTimeInTheDecodeCallback) {
    int64_t untouched = 7;
    EXPECT_EQ(Orv_GetPictureTime(port_, &untouched), ORV_ERR_NOT_READY);
    EXPECT_EQ(untouched, 7);
    EXPECT_EQ(Orv_GetPictureTime(port_, nullptr), ORV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Orv_GetPictureTime(987654, &untouched), ORV_ERR_BAD_PORT);
    ASSERT_EQ(Orv_SetDecodeCallBack(port_, &TimeProbe::onDecode, &probe_), ORV_OK);
    feed(0, 10);  // frame times 0, 40, ..., 360 ms
    ASSERT_TRUE(waitFor([&] { return !probe_.get().empty(); }));  // the first one at once
    advance(400);
    EXPECT_TRUE(waitFor([&] { return probe_.get().size() >= 10; }));
    std::vector<int64_t> expected;
    for (int64_t i = 0; i < 10; ++i) expected.push_back(i * 40);
    EXPECT_EQ(probe_.get(), expected);
    int64_t last = -1;
    EXPECT_EQ(Orv_GetPictureTime(port_, &last), ORV_OK);
    EXPECT_EQ(last, 360);
}

struct SpeedCase {
    const char* name;
    int code;
    int64_t advanceMs;  // test clock moved by this much, twice
    int pictures;       // pictures due in each step
    bool timed;
};

class PacedSpeed : public Paced, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(PacedSpeed, ShowsPicturesAtTheChosenSpeed) {
    ASSERT_EQ(Orv_SetSpeed(port_, GetParam().code), ORV_OK);
    feed(0, 100, GetParam().timed);
    expectShown(1);  // the first picture at once
    advance(GetParam().advanceMs - 1);
    expectShown(GetParam().pictures);  // the last one of the step is due a millisecond later
    advance(1);
    expectShown(1 + GetParam().pictures);
    advance(GetParam().advanceMs);
    expectShown(1 + 2 * GetParam().pictures);
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, PacedSpeed,
    ::testing::Values(SpeedCase{"x1", ORV_SPEED_1X, 400, 10, true},
                      SpeedCase{"x1_by_rate", ORV_SPEED_1X, 400, 10, false},
                      SpeedCase{"x2", ORV_SPEED_2X, 400, 20, true},
                      SpeedCase{"x4", ORV_SPEED_4X, 400, 40, true},
                      SpeedCase{"x16", ORV_SPEED_16X, 100, 40, true},
                      SpeedCase{"half", ORV_SPEED_1_2, 400, 5, true},
                      SpeedCase{"quarter_by_rate", ORV_SPEED_1_4, 320, 2, false},
                      SpeedCase{"sixteenth", ORV_SPEED_1_16, 1280, 2, true}),
    [](const ::testing::TestParamInfo<SpeedCase>& info) { return std::string(info.param.name); });

TEST_F(Paced, SpeedChangeTakesEffectFromTheLastPicture) {
    feed(0, 100);
    expectShown(1);
    advance(400);
    expectShown(11);
    ASSERT_EQ(Orv_SetSpeed(port_, ORV_SPEED_2X), ORV_OK);
    advance(200);
    expectShown(21);
    EXPECT_EQ(Orv_SetSpeed(port_, 17), ORV_ERR_BAD_ARGUMENT);
}

TEST_F(Paced, PauseHoldsAndOneByOneStepsExactlyOneFrame) {
    feed(0, 100);
    expectShown(1);
    advance(200);
    expectShown(6);
    ASSERT_EQ(Orv_Pause(port_, 1), ORV_OK);
    advance(2000);
    expectShown(6);
    for (int step = 1; step <= 3; ++step) {
        ASSERT_EQ(Orv_OneByOne(port_), ORV_OK);
        expectShown(6 + step);
    }
    advance(1000);
    expectShown(9);  // still paused after stepping
    ASSERT_EQ(Orv_Pause(port_, 0), ORV_OK);
    expectShown(9);  // goes on from the last picture, one interval later
    advance(40);
    expectShown(10);
    advance(400);
    expectShown(20);
}

TEST_F(Paced, OneByOneWhilePlayingPausesThenSteps) {
    feed(0, 50);
    expectShown(1);
    ASSERT_EQ(Orv_OneByOne(port_), ORV_OK);
    expectShown(2);
    advance(1000);
    expectShown(2);
}

TEST_F(Paced, BufferInfoCountsWhatIsNotShownAndResetDropsIt) {
    feed(0, 50);
    expectShown(1);
    int32_t frames = 0, bytes = 0;
    ASSERT_EQ(Orv_GetVideoBufferInfo(port_, &frames, &bytes), ORV_OK);
    EXPECT_EQ(frames, 49);
    EXPECT_GT(bytes, 0);
    advance(400);
    expectShown(11);
    ASSERT_EQ(Orv_GetVideoBufferInfo(port_, &frames, &bytes), ORV_OK);
    EXPECT_EQ(frames, 39);

    ASSERT_EQ(Orv_ResetVideoBuffer(port_), ORV_OK);
    ASSERT_TRUE(waitFor([&] {
        Orv_GetVideoBufferInfo(port_, &frames, &bytes);
        return frames == 0 && bytes == 0;
    }));
    expectShown(11);
    // After the reset (a seek) decoding restarts at a key frame, shown at once, then paced.
    feed(150, 200);
    expectShown(12);
    advance(400);
    expectShown(22);
}

// While the stream decodes ahead (the clock stands still, so nothing more is shown), every
// reading counts each fed frame that is not shown yet, the one being decoded included.
TEST_F(Paced, BufferInfoNeverMissesTheFrameBeingDecoded) {
    feed(0, 50);
    ASSERT_TRUE(waitFor([&] { return got_.pictureCount() >= 1; }));
    int low = 49;
    for (int i = 0; i < 20000; ++i) {
        int32_t frames = 0;
        ASSERT_EQ(Orv_GetVideoBufferInfo(port_, &frames, nullptr), ORV_OK);
        low = std::min(low, static_cast<int>(frames));
    }
    EXPECT_EQ(low, 49);
    EXPECT_EQ(got_.pictureCount(), 1);
}

TEST_F(Paced, EndOfStreamIsReportedAfterTheLastPicture) {
    feed(0, 10);
    OrvStreamInfo end = videoInfo(ORV_VIDEO_H264);
    ASSERT_EQ(Orv_InputData(port_, nullptr, 0, &end, nullptr), ORV_OK);
    expectShown(1);
    EXPECT_EQ(got_.messageCount(ORV_MSG_STREAM_END), 0);
    advance(360);
    expectShown(10);
    EXPECT_TRUE(waitFor([&] { return got_.messageCount(ORV_MSG_STREAM_END) == 1; }));
    EXPECT_EQ(got_.messageCount(ORV_MSG_BUFFER_EMPTY), 1);
    int32_t frames = -1;
    EXPECT_EQ(Orv_GetVideoBufferInfo(port_, &frames, nullptr), ORV_OK);
    EXPECT_EQ(frames, 0);
}

TEST_F(Paced, StreamInfoFrameRatePacesFramesWithoutTimes) {
    OrvStreamInfo info{};
    info.frameRate = 50;
    ASSERT_EQ(Orv_SetStreamInfo(port_, &info), ORV_OK);
    feed(0, 60, false);
    expectShown(1);
    advance(200);
    expectShown(11);  // 20 ms apart, not 40
}

}  // namespace
}  // namespace player_test
