// Recordings of live frames that carry presentation times: the decode times a muxer needs for
// pictures in decode order (DecodeTimeline), and files that play for as long as the times say,
// at a variable rate, with audio on the same time line that never starts before 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "clip_util.h"
#include "player/output/decode_timeline.h"

using namespace player_test;

namespace {

TEST(DecodeTimeline, DecodeTimesRiseAndNeverPassThePresentationTimes) {
    struct Case {
        const char* name;
        std::vector<int64_t> pts;  // decode order
        int depth;                 // the reorder depth the first pictures show
        bool nudged;               // some presentation times must move to stay valid
    };
    const std::vector<Case> cases = {
        {"no B-frames", {0, 3600, 7200, 10800, 14400, 18000, 21600, 25200, 28800}, 0, false},
        {"variable rate", {0, 3600, 7200, 18000, 28800, 39600, 43200, 46800, 50400}, 0, false},
        {"two B-frames",
         {0, 10800, 3600, 7200, 21600, 14400, 18000, 32400, 25200, 28800},
         1,
         false},
        {"B-pyramid", {0, 14400, 7200, 3600, 10800, 28800, 21600, 18000, 25200, 43200}, 2, false},
        {"deeper later than first shown",
         {0, 3600, 7200, 10800, 14400, 18000, 21600, 25200, 39600, 28800, 32400, 36000},
         0,
         true},
        {"leading pictures before the key frame", {0, -7200, -3600, 10800, 3600, 7200}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int64_t> first(c.pts.begin(),
                                         c.pts.begin() + std::min<size_t>(8, c.pts.size()));
        mirelo::DecodeTimeline timeline;
        timeline.start(first, 3600);
        EXPECT_EQ(timeline.depth(), c.depth);
        int64_t lastDts = -1;
        int nudged = 0;
        for (size_t i = 0; i < c.pts.size(); ++i) {
            const mirelo::DecodeTimeline::Times t = timeline.next(c.pts[i]);
            if (i == 0) {
                EXPECT_EQ(t.dts, 0);
            }
            EXPECT_GT(t.dts, lastDts) << "picture " << i;
            EXPECT_GE(t.pts, t.dts) << "picture " << i;
            EXPECT_GE(t.pts, 0);
            // Presentation times keep their distances, unless the stream reorders deeper than
            // its first pictures showed.
            if (t.pts != c.pts[i] + timeline.shift()) ++nudged;
            lastDts = t.dts;
        }
        EXPECT_EQ(nudged > 0, c.nudged) << nudged << " presentation times moved";
    }
}

// The live clip fed as a live stream whose frames carry presentation times (microseconds on an
// arbitrary epoch), one picture in three kept in every other second: 25 and about 8 a second.
// In some cases the sender's clock jumps by two hours halfway (as when its first RTCP sender
// report replaces the arrival time), video and audio a little apart.
struct TimedCase {
    const char* name;
    int type;
    int64_t jumpUs;  // added to every time from picture 100 on (audio: from picture 103)
};
void PrintTo(const TimedCase& c, std::ostream* os) { *os << c.name; }
class TimedRecord : public PlayerTest, public ::testing::WithParamInterface<TimedCase> {};

void SetTime(OrvStreamInfo& info, int64_t us) {
    info.timeUsLow = static_cast<uint32_t>(us);
    info.timeUsHigh = static_cast<uint32_t>(static_cast<uint64_t>(us) >> 32);
}

TEST_P(TimedRecord, PlaysAsLongAsItsTimesAtAVariableRateWithAudioFromZero) {
    const int type = GetParam().type;
    const int64_t jumpUs = GetParam().jumpUs;
    std::vector<Bytes> units = splitAccessUnits(readFile(clipPath("h264_640x360.h264")), false);
    units.resize(200);
    const Bytes alaw = readFile(clipPath("alaw_8k.raw"));
    OrvStreamInfo h = header(ORV_VIDEO_H264, ORV_AUDIO_G711A, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 1), ORV_OK);
    // No decode callback and no window: nothing is decoded (the left-out pictures would break
    // decoding), the recording takes every frame.
    Collector got;
    ASSERT_EQ(Orv_SetMSGCallBack(port, &Collector::onMessage, &got), ORV_OK);
    const std::string path = scratchDir() + (type == ORV_RECORD_TS ? "/timed.ts" : "/timed.mp4");
    ASSERT_EQ(Orv_StartRecord(port, path.c_str(), type, 0), ORV_OK);
    const int64_t epoch = 1767225600000000LL;  // any wall clock; 2026 here
    int fed = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const int64_t at = epoch + static_cast<int64_t>(i) * 40000 + (i >= 100 ? jumpUs : 0);
        const int64_t audioAt = at + (i >= 100 && i < 103 ? -jumpUs : 0);
        // 40 ms of A-law per picture, 20 ms a frame, each with its own time.
        for (size_t k = 0; k < 2; ++k) {
            OrvStreamInfo a = audioInfo(ORV_AUDIO_G711A);
            SetTime(a, audioAt + static_cast<int64_t>(k) * 20000);
            const size_t from = (i * 2 + k) * 160;
            feedAll(port,
                    {Bytes(alaw.begin() + static_cast<std::ptrdiff_t>(from),
                           alaw.begin() + static_cast<std::ptrdiff_t>(from + 160))},
                    a);
        }
        const bool thin = (i / 25) % 2 == 1 && i % 3 != 0 && !isKeyUnit(units[i], false);
        if (thin) continue;
        OrvStreamInfo v = videoInfo(ORV_VIDEO_H264);
        SetTime(v, at);
        feedAll(port, {units[i]}, v);
        ++fed;
    }
    ASSERT_TRUE(waitFor([&] {
        int32_t frames = -1, bytes = -1;
        return Orv_GetVideoBufferInfo(port, &frames, &bytes) == ORV_OK && frames == 0;
    }));
    EXPECT_EQ(Orv_StopRecord(port), ORV_OK);
    EXPECT_EQ(got.messageCount(ORV_MSG_RECORD_STARTED), 1);
    EXPECT_EQ(got.messageCount(ORV_MSG_RECORD_ERROR), 0);
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);

    Probe p = probe(path);
    ASSERT_TRUE(p.ok) << path;
    const auto* video = p.stream("video");
    const auto* audio = p.stream("audio");
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(std::stoi(video->at("nb_read_packets")), fed);
    // 200 pictures of 40 ms, whatever was left out in between: 8 s, not fed / 25.
    EXPECT_NEAR(p.duration, 8.0, 0.2);
    const double audioStart = std::stod(audio->at("start_time"));
    EXPECT_GE(audioStart, 0.0);
    EXPECT_LT(audioStart, 0.2) << "audio starts with the first picture";
    EXPECT_NEAR(std::stod(video->at("start_time")), 0.0, 0.05);
}

// A recording whose pictures stop after the first key frame while its sound goes on: the sound is
// written to the file as it comes, not held back waiting for pictures that never arrive.
TEST_F(PlayerTest, SoundAfterTheLastPictureIsWrittenAsItComes) {
    std::vector<Bytes> units = splitAccessUnits(readFile(clipPath("h264_640x360.h264")), false);
    ASSERT_GE(units.size(), 2u);
    ASSERT_TRUE(isKeyUnit(units[0], false));
    const Bytes alaw = readFile(clipPath("alaw_8k.raw"));
    ASSERT_GE(alaw.size(), 160u);
    OrvStreamInfo h = header(ORV_VIDEO_H264, ORV_AUDIO_G711A, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 1), ORV_OK);
    const std::string path = scratchDir() + "/sound_after_pictures.ts";
    ASSERT_EQ(Orv_StartRecord(port, path.c_str(), ORV_RECORD_TS, 0), ORV_OK);
    const int64_t epoch = 1767225600000000LL;
    // Two pictures (the second tells that the first is complete), then no more.
    for (size_t i = 0; i < 2; ++i) {
        OrvStreamInfo v = videoInfo(ORV_VIDEO_H264);
        SetTime(v, epoch + static_cast<int64_t>(i) * 40000);
        feedAll(port, {units[i]}, v);
    }
    // A minute of A-law in 20 ms frames.
    constexpr size_t kFrames = 3000;
    const size_t blocks = alaw.size() / 160;
    for (size_t k = 0; k < kFrames; ++k) {
        OrvStreamInfo a = audioInfo(ORV_AUDIO_G711A);
        SetTime(a, epoch + static_cast<int64_t>(k) * 20000);
        const auto from = static_cast<std::ptrdiff_t>((k % blocks) * 160);
        feedAll(port, {Bytes(alaw.begin() + from, alaw.begin() + from + 160)}, a);
    }
    ASSERT_TRUE(waitFor([&] {
        int32_t frames = -1, bytes = -1;
        return Orv_GetVideoBufferInfo(port, &frames, &bytes) == ORV_OK && frames == 0 && bytes == 0;
    }));
    // Before the recording stops, most of the sound is in the file already.
    std::error_code error;
    const auto written = std::filesystem::file_size(path, error);
    ASSERT_FALSE(error) << path;
    EXPECT_GT(written, kFrames * 160 / 2);
    EXPECT_EQ(Orv_StopRecord(port), ORV_OK);
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
    Probe p = probe(path);
    ASSERT_TRUE(p.ok) << path;
    const auto* audio = p.stream("audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_NEAR(p.duration, kFrames * 0.02, 0.5);  // all of the sound, on the picture's time line
}

INSTANTIATE_TEST_SUITE_P(
    Containers, TimedRecord,
    ::testing::Values(TimedCase{"mp4", ORV_RECORD_MP4, 0}, TimedCase{"ts", ORV_RECORD_TS, 0},
                      TimedCase{"mp4_clock_back", ORV_RECORD_MP4, -7200000000LL},
                      TimedCase{"ts_clock_ahead", ORV_RECORD_TS, 7200000000LL}),
    [](const ::testing::TestParamInfo<TimedCase>& info) { return std::string(info.param.name); });

}  // namespace
