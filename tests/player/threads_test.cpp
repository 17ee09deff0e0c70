// The threads a stream costs: none while it is open but not fed (whatever else was asked of it),
// a decode thread while it has input, which ends when the input stops and comes back with the
// next frame, decoding on where it left off. Threads are counted in /proc/self/task: each test
// runs in a process of its own (ctest), with no thread but the library's besides the main one.
#include <atomic>
#include <thread>

#include "clip_util.h"

namespace player_test {
namespace {

// Every call that needs no input, on a stream never fed: none may start a thread.
TEST_F(PlayerTest, StreamsNeverFedRunNoThreadWhateverIsAskedOfThem) {
    const std::string dir = scratchDir();
    const int base = baseThreadCount();
    ASSERT_GT(base, 0);
    std::vector<int32_t> ports;
    std::vector<std::unique_ptr<Collector>> collectors;
    for (int i = 0; i < 16; ++i) {
        OrvStreamInfo h =
            header(ORV_VIDEO_H264, ORV_AUDIO_G711A, i % 2 == 0 ? ORV_MODE_LIVE : ORV_MODE_PACED);
        int32_t port = 0;
        ASSERT_EQ(Orv_OpenStream(&h, &port, i % 4 < 2 ? 1 : 0), ORV_OK);
        ports.push_back(port);
        collectors.push_back(std::make_unique<Collector>());
        collectors.back()->attach(port);  // message and decode callbacks
        EXPECT_EQ(Orv_Play(port, 0, 0), ORV_OK);
        EXPECT_EQ(Orv_SetVertBlank(port, -1), ORV_OK);
        EXPECT_EQ(Orv_StartRecord(port, (dir + "/" + std::to_string(i) + ".mp4").c_str(),
                                  ORV_RECORD_MP4, 0),
                  ORV_OK);
        int32_t frames = -1, bytes = -1;
        EXPECT_EQ(Orv_GetVideoBufferInfo(port, &frames, &bytes), ORV_OK);
        EXPECT_EQ(frames, 0);
        EXPECT_EQ(Orv_ResetVideoBuffer(port), ORV_OK);
        int32_t w = 0, hgt = 0;
        EXPECT_EQ(Orv_GetPictureSize(port, &w, &hgt), ORV_ERR_NOT_READY);
        EXPECT_EQ(Orv_Snapshot(port, (dir + "/shot.jpg").c_str(), 0), ORV_ERR_FAILED);
        if (i % 2 == 1) {
            EXPECT_EQ(Orv_SetSpeed(port, ORV_SPEED_2X), ORV_OK);
            EXPECT_EQ(Orv_Pause(port, 1), ORV_OK);
            EXPECT_EQ(Orv_OneByOne(port), ORV_OK);
            EXPECT_EQ(Orv_Stop(port), ORV_OK);
        }
    }
    EXPECT_EQ(threadCount(), base);

    // Fed later, a stream decodes as one fed from the start: every picture, its messages.
    std::vector<Bytes> units = splitAccessUnits(readFile(clipPath("h264_640x360.h264")), false);
    units.resize(50);
    feedAll(ports[0], units, videoInfo(ORV_VIDEO_H264));
    Collector& got = *collectors[0];
    EXPECT_TRUE(waitFor([&] { return got.pictureCount() >= 50; }));
    EXPECT_GT(threadCount(), base);
    EXPECT_EQ(got.messageCount(ORV_MSG_FIRST_PICTURE), 1);
    EXPECT_EQ(got.messageCount(ORV_MSG_RECORD_STARTED), 1);
    EXPECT_EQ(got.messageCount(ORV_MSG_DECODE_ERROR), 0);
    EXPECT_EQ(Orv_StopRecord(ports[0]), ORV_OK);

    for (int32_t port : ports) EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
    EXPECT_EQ(got.pictureCount(), 50);
    EXPECT_EQ(threadCount(), base);  // every thread joined
    for (int32_t port : ports) EXPECT_EQ(Orv_CloseStream(port), ORV_ERR_BAD_PORT);
}

// A decode callback that tries to close its own stream on each picture (refused, as always).
struct SelfCloser {
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    static void ORV_CALL onDecode(int32_t port, const uint8_t*, int32_t, int32_t, int32_t,
                                  int32_t type, void* user) {
        if (type != ORV_DECODED_I420) return;
        auto* self = static_cast<SelfCloser*>(user);
        const int32_t r = Orv_CloseStream(port);
        (r == ORV_ERR_FAILED ? self->refused : self->other)++;
    }
};

class IdleThread : public PlayerTest, public ::testing::WithParamInterface<int> {};

// Input stops: the thread ends. Input resumes mid-clip: a new thread goes on decoding with what
// the old one left (no key frame needed, no error), and still refuses a close from inside.
TEST_P(IdleThread, EndsWhenInputStopsAndTheNextFrameGoesOnDecoding) {
    const int mode = GetParam();
    std::vector<Bytes> units = splitAccessUnits(readFile(clipPath("h264_640x360.h264")), false);
    ASSERT_GE(units.size(), 60u);
    ASSERT_FALSE(isKeyUnit(units[30], false));
    const int base = baseThreadCount();
    OrvStreamInfo h = header(ORV_VIDEO_H264, 0, mode);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 0), ORV_OK);
    Collector got;
    got.attach(port);
    auto feed = [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i)
            feedAll(port, {units[i]}, videoInfo(ORV_VIDEO_H264, static_cast<uint32_t>(i * 10)));
    };
    feed(0, 30);
    EXPECT_TRUE(waitFor([&] { return got.pictureCount() >= 30; }));
    EXPECT_TRUE(waitFor([&] { return threadCount() == base; }))
        << threadCount() << " threads, " << base << " before the stream";

    SelfCloser closer;
    ASSERT_EQ(Orv_SetDecodeCallBack(port, &SelfCloser::onDecode, &closer), ORV_OK);
    feed(30, 60);
    EXPECT_TRUE(waitFor([&] { return closer.refused.load() >= 30; }));
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
    EXPECT_EQ(closer.refused.load(), 30);
    EXPECT_EQ(closer.other.load(), 0);
    EXPECT_EQ(got.pictureCount(), 30);
    EXPECT_EQ(got.messageCount(ORV_MSG_FIRST_PICTURE), 1);
    EXPECT_EQ(got.messageCount(ORV_MSG_DECODE_ERROR), 0);
    EXPECT_EQ(threadCount(), base);
}

INSTANTIATE_TEST_SUITE_P(Modes, IdleThread, ::testing::Values(ORV_MODE_LIVE, ORV_MODE_PACED),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == ORV_MODE_LIVE ? "live" : "paced");
                         });

// The first frames of a stream come from several threads while another closes it: each input
// either is taken or finds the port gone, and close leaves no thread behind.
TEST_F(PlayerTest, CloseWhileTheFirstFramesComeFromSeveralThreads) {
    std::vector<Bytes> units = splitAccessUnits(readFile(clipPath("h264_640x360.h264")), false);
    units.resize(25);
    const int base = baseThreadCount();
    for (int round = 0; round < 20; ++round) {
        OrvStreamInfo h = header(ORV_VIDEO_H264, 0, ORV_MODE_LIVE);
        int32_t port = 0;
        ASSERT_EQ(Orv_OpenStream(&h, &port, 0), ORV_OK);
        std::atomic<bool> go{false};
        std::atomic<int> unexpected{0};
        std::vector<std::thread> feeders;
        for (int t = 0; t < 4; ++t) {
            feeders.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                OrvStreamInfo info = videoInfo(ORV_VIDEO_H264);
                for (size_t i = static_cast<size_t>(t); i < units.size(); i += 4) {
                    const int32_t r =
                        Orv_InputData(port, units[i].data(), static_cast<int32_t>(units[i].size()),
                                      &info, nullptr);
                    if (r != ORV_OK && r != ORV_ERR_BAD_PORT && r != ORV_ERR_BUFFER_FULL)
                        unexpected++;
                }
            });
        }
        go = true;
        if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
        for (std::thread& f : feeders) f.join();
        EXPECT_EQ(unexpected.load(), 0);
        OrvStreamInfo info = videoInfo(ORV_VIDEO_H264);
        EXPECT_EQ(Orv_InputData(port, units[0].data(), static_cast<int32_t>(units[0].size()),
                                &info, nullptr),
                  ORV_ERR_BAD_PORT);
    }
    EXPECT_EQ(threadCount(), base);
}

}  // namespace
}  // namespace player_test
