#include "live/data_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "platform/clock.h"

namespace {

using namespace rtsp_access;
using live_test::LogCapture;

const char kDropText[] = "*********InputDataToQueue que_count >= m_nMaxSize********\n";

std::unique_ptr<MediaFrame> Video(uint8_t firstByte, uint16_t payloadType = 96, uint8_t tag = 0) {
    const uint8_t bytes[] = {firstByte, tag, 0xAA};
    auto frame = MediaFrame::Create(bytes, sizeof bytes);
    frame->videoCode = payloadType;
    frame->complete = 1;
    return frame;
}

std::unique_ptr<MediaFrame> Audio(uint8_t tag) {
    const uint8_t bytes[] = {0x41, tag};  // reads like an H.264 P-slice: must not matter
    auto frame = MediaFrame::Create(bytes, sizeof bytes);
    frame->kind = kFrameKindAudio;
    frame->audioCode = 8;
    return frame;
}

TEST(MediaFrame, OwnsACopyRoundedUpToEightBytes) {
    const uint8_t a[] = {1, 2, 3};
    const uint8_t b[] = {4, 5, 6, 7, 8, 9};
    auto frame = MediaFrame::Create(a, sizeof a, b, sizeof b);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->length, 9);
    EXPECT_EQ(frame->Capacity(), 16u);
    EXPECT_EQ(std::vector<uint8_t>(frame->data.get(), frame->data.get() + 9),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(MediaFrame::Create(b, 6, a, 2)->Capacity(), 8u);
    EXPECT_FALSE(MediaFrame::Create(nullptr, 0));
}

TEST(DataQueue, KeepsOrderOldestFirst) {
    CDataQueue queue;
    EXPECT_FALSE(queue.TakeOldest());
    for (uint8_t i = 0; i < 5; ++i) EXPECT_EQ(queue.InputDataToQueue(Video(0x41, 96, i)), 1);
    EXPECT_EQ(queue.Count(), 5u);
    for (uint8_t i = 0; i < 5; ++i) {
        auto frame = queue.TakeOldest();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->data[1], i);
    }
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(DataQueue, FrameBeyondTheLimitIsDroppedWithOneLine) {
    LogCapture log;
    CDataQueue queue;
    queue.SetVideoCodec(96);
    for (int i = 0; i < 500; ++i) queue.InputDataToQueue(Video(0x41));
    EXPECT_EQ(queue.Count(), 500u);
    EXPECT_EQ(log.Count(kDropText), 0);
    EXPECT_FALSE(queue.WaitingForKeyFrame());

    EXPECT_EQ(queue.InputDataToQueue(Video(0x65)), 1);  // the 501st, even a key frame
    EXPECT_EQ(queue.Count(), 500u);
    EXPECT_TRUE(queue.WaitingForKeyFrame());
    ASSERT_EQ(log.Count(kDropText), 1);
    const std::string line = log.Lines().back();
    EXPECT_EQ(line.rfind("[Pilvo rtsp_access::CDataQueue::InputDataToQueue:", 0), 0u) << line;
    queue.InputDataToQueue(Audio(1));  // audio finds the queue full too: a repeat, left out
    EXPECT_EQ(log.Count(kDropText), 1);
    log.Restart();
    queue.InputDataToQueue(Audio(1));
    EXPECT_EQ(queue.Count(), 500u);
    EXPECT_EQ(log.Count(kDropText), 1);
}

TEST(DataQueue, AfterADropOnlyAKeyFrameReopensVideo) {
    CDataQueue queue;
    queue.SetVideoCodec(96);
    for (int i = 0; i < 501; ++i) queue.InputDataToQueue(Video(0x41));
    while (queue.TakeOldest()) {
    }
    queue.InputDataToQueue(Video(0x41, 96, 1));  // P-slice: dropped
    queue.InputDataToQueue(Video(0x68, 96, 2));  // PPS: dropped
    queue.InputDataToQueue(Audio(3));            // audio passes
    queue.InputDataToQueue(Video(0x41, 98, 4));  // another payload type passes
    queue.InputDataToQueue(Video(0x67, 96, 5));  // merged key frame (SPS first): opens
    queue.InputDataToQueue(Video(0x41, 96, 6));  // passes again
    std::vector<uint8_t> tags;
    while (auto frame = queue.TakeOldest()) tags.push_back(frame->data[1]);
    EXPECT_EQ(tags, (std::vector<uint8_t>{3, 4, 5, 6}));
    EXPECT_FALSE(queue.WaitingForKeyFrame());
}

TEST(DataQueue, KeyFrameGateDecidesByTheStreamCodec) {
    struct Case {
        int codec;
        uint8_t firstByte;
        bool opens;
    };
    const Case cases[] = {
        {96, 0x65, true},    // IDR
        {96, 0x25, true},    // IDR, other nal_ref_idc
        {96, 0x67, true},    // SPS: a merged key frame
        {96, 0x41, false},   // P-slice; would read as a VPS in H.265
        {96, 0x40, false},   // an H.265 VPS byte is type 0 in H.264
        {96, 0x68, false},   // PPS
        {96, 0x06, false},   // SEI
        {150, 0x40, true},   // VPS
        {150, 0x26, true},   // IDR_W_RADL (19)
        {150, 0x28, true},   // IDR_N_LP (20)
        {150, 0x02, false},  // TRAIL_R
        {150, 0x2A, false},  // CRA (21)
        {150, 0x42, false},  // SPS (33)
        {150, 0x65, false},  // an H.264 IDR byte is type 50 in H.265
        {0, 0x65, true},     // codec unknown: either codec's key frames
        {0, 0x40, true},    {0, 0x02, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.codec) + " " + std::to_string(c.firstByte));
        EXPECT_EQ(OpensKeyFrameGate(c.codec, c.firstByte), c.opens);
        CDataQueue queue;
        queue.SetVideoCodec(c.codec);
        for (int i = 0; i < 501; ++i) queue.InputDataToQueue(Audio(0));
        while (queue.TakeOldest()) {
        }
        queue.InputDataToQueue(Video(c.firstByte));
        EXPECT_EQ(queue.Count(), c.opens ? 1u : 0u);
        EXPECT_EQ(queue.WaitingForKeyFrame(), !c.opens);
    }
}

TEST(DataQueue, RestoreFrameIsStored) {
    CDataQueue queue;
    EXPECT_EQ(queue.RestoreFrame(), 0);
    queue.SetRestoreFrame(7);
    EXPECT_EQ(queue.RestoreFrame(), 7);
}

TEST(DataQueue, ProducerAndConsumerThreadsLoseNothingButDrops) {
    LogCapture log;
    CDataQueue queue;
    queue.SetVideoCodec(96);
    constexpr int kFrames = 20000;
    std::atomic<bool> done{false};
    std::vector<int> received;
    std::thread consumer([&] {
        while (true) {
            const bool finished = done.load();
            while (auto frame = queue.TakeOldest()) {
                received.push_back(frame->data[1] | frame->data[2] << 8);
            }
            if (finished) break;
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < kFrames; ++i) {
        const uint8_t bytes[] = {0x65, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        auto frame = MediaFrame::Create(bytes, sizeof bytes);
        frame->videoCode = 96;
        queue.InputDataToQueue(std::move(frame));
    }
    done = true;
    consumer.join();
    const uint32_t floodEnd = platform::TickCount();
    for (std::size_t i = 1; i < received.size(); ++i) ASSERT_LT(received[i - 1], received[i]);
    // Every frame is either received or dropped with its line (all are key frames here). Drop
    // lines repeated within a second are counted by the next one written: once the second has
    // passed, one more drop brings that count.
    while (platform::TicksSince(floodEnd) < 1100) platform::SleepMs(20);
    for (int i = 0; i <= 500; ++i) queue.InputDataToQueue(Video(0x65));
    const int drops = log.Count(kDropText) - 1 + log.LeftOutBefore(kDropText);
    EXPECT_EQ(static_cast<int>(received.size()) + drops, kFrames);
}

}  // namespace
