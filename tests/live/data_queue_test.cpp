#include "live/data_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "platform/clock.h"

namespace {

using namespace rtsp_access;
using live_test::LogCapture;

const char kDropText[] = "*********InputDataToQueue que_count >= m_nMaxSize********\n";

// The gate reads the first byte, and `tag` at data[1] lets a test tell which frame it took out.
// Payload type 96 is the one the gate holds back in these tests.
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
    // The two parts are joined into one payload: 3 + 6 = 9 bytes, rounded up to 16. Below, 6 + 2 =
    // 8 is already a multiple of eight and stays 8.
    auto frame = MediaFrame::Create(a, sizeof a, b, sizeof b);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->length, 9);
    EXPECT_EQ(frame->Capacity(), 16u);
    EXPECT_EQ(std::vector<uint8_t>(frame->data, frame->data + 9),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(MediaFrame::Create(b, 6, a, 2)->Capacity(), 8u);
    EXPECT_FALSE(MediaFrame::Create(nullptr, 0));
}

TEST(MediaFrame, StartCodeGoesJustBeforeTheData) {
    const uint8_t a[] = {0x65, 0x88};
    auto frame = MediaFrame::Create(a, sizeof a);
    ASSERT_TRUE(frame);
    // The payload stays where it is: the four start-code bytes go into the room in front of
    // `data`, so the returned pointer covers start code and payload as one run.
    const uint8_t* bytes = frame->WithStartCode();
    EXPECT_EQ(bytes + 4, frame->data);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6),
              (std::vector<uint8_t>{0, 0, 0, 1, 0x65, 0x88}));
}

TEST(MediaFrame, RefillKeepsALargeEnoughBlockAndResetsTheFields) {
    std::vector<uint8_t> big(1000, 0x11);
    auto frame = MediaFrame::Create(big.data(), big.size());
    frame->kind = kFrameKindAudio;
    frame->audioCode = 8;
    const uint8_t* block = frame->data;
    const uint8_t small[] = {7, 8, 9};
    // 3 + 1 bytes fit the block made for 1000, so it is refilled in place. The kind and codec set
    // above must go back to 0, or a reused frame would carry its audio marks into the next use.
    ASSERT_TRUE(frame->Assign(small, sizeof small, small, 1));
    EXPECT_EQ(frame->data, block) << "the block was big enough";
    EXPECT_EQ(frame->length, 4);
    EXPECT_EQ(std::vector<uint8_t>(frame->data, frame->data + 4),
              (std::vector<uint8_t>{7, 8, 9, 7}));
    EXPECT_EQ(frame->kind, 0);
    EXPECT_EQ(frame->audioCode, 0);
    std::vector<uint8_t> bigger(5000, 0x22);
    ASSERT_TRUE(frame->Assign(bigger.data(), bigger.size()));
    EXPECT_EQ(frame->length, 5000);
    EXPECT_GE(frame->Capacity(), 5000u);
    EXPECT_EQ(frame->data[4999], 0x22);
    EXPECT_FALSE(frame->Assign(nullptr, 0)) << "an empty frame is refused";
    EXPECT_EQ(frame->length, 5000) << "and the frame is unchanged";
}

TEST(DataQueue, HandedOverFramesAreReusedBySize) {
    CDataQueue queue;
    std::vector<uint8_t> small(100, 1), big(100000, 2);
    auto a = queue.NewFrame(small.data(), small.size());
    auto b = queue.NewFrame(big.data(), big.size());
    MediaFrame* smallFrame = a.get();
    MediaFrame* bigFrame = b.get();
    queue.Recycle(std::move(a));
    queue.Recycle(std::move(b));
    EXPECT_EQ(queue.SpareCount(), 2u);
    // The smallest spare that holds the bytes.
    auto c = queue.NewFrame(big.data(), 50000);
    EXPECT_EQ(c.get(), bigFrame);
    auto d = queue.NewFrame(small.data(), 50);
    EXPECT_EQ(d.get(), smallFrame);
    EXPECT_EQ(d->length, 50);
    EXPECT_EQ(queue.SpareCount(), 0u);
    // None holds it: the largest grows.
    queue.Recycle(std::move(d));
    // The frame object is reused, but its block, made for 100 bytes, has to grow to take 100000.
    auto e = queue.NewFrame(big.data(), big.size());
    EXPECT_EQ(e.get(), smallFrame);
    EXPECT_EQ(std::vector<uint8_t>(e->data, e->data + e->length), big);
}

TEST(DataQueue, SparesAreBoundedInCountAndBytes) {
    CDataQueue queue;
    const uint8_t byte = 1;
    for (std::size_t i = 0; i < kSpareFrames + 3; ++i) queue.Recycle(MediaFrame::Create(&byte, 1));
    EXPECT_EQ(queue.SpareCount(), kSpareFrames);

    CDataQueue other;
    // Half the bound plus one: a single frame fits, while two exceed the bound by at least one
    // byte.
    std::vector<uint8_t> huge(kSpareFrameBytes / 2 + 1, 3);
    other.Recycle(MediaFrame::Create(huge.data(), huge.size()));
    other.Recycle(MediaFrame::Create(huge.data(), huge.size()));
    EXPECT_EQ(other.SpareCount(), 1u) << "two would hold more than the bound";
}

TEST(DataQueue, DroppedFramesBecomeSpares) {
    CDataQueue queue;
    queue.SetVideoCodec(96);
    for (int i = 0; i < 501; ++i) queue.InputDataToQueue(Video(0x41));
    EXPECT_EQ(queue.SpareCount(), 1u) << "the frame that found the queue full";
    // Frames taken here are destroyed rather than recycled, so the spare count stays at 1 and the
    // next rise comes from the gate.
    while (queue.TakeOldest()) {
    }
    queue.InputDataToQueue(Video(0x41));  // held back by the key-frame gate
    EXPECT_EQ(queue.SpareCount(), 2u);
    EXPECT_EQ(queue.Count(), 0u);
}

TEST(DataQueue, AWaitingConsumerIsWokenByTheNextFrame) {
    CDataQueue queue;
    std::unique_ptr<MediaFrame> got;
    std::chrono::steady_clock::duration waited{};
    std::thread consumer([&] {
        const auto t0 = std::chrono::steady_clock::now();
        got = queue.WaitOldest(std::chrono::seconds(20));
        waited = std::chrono::steady_clock::now() - t0;
    });
    // The pause gives the consumer time to be waiting already. `got` and `waited` are read after
    // join(), which orders those reads after the thread's writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.InputDataToQueue(Video(0x41, 96, 9));
    consumer.join();
    ASSERT_TRUE(got) << "woken without the frame";
    EXPECT_EQ(got->data[1], 9);
    EXPECT_LT(waited, std::chrono::seconds(10)) << "the frame did not end the wait";
}

TEST(DataQueue, WaitEndsWithTheTimeoutOrAWake) {
    CDataQueue queue;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.WaitOldest(std::chrono::milliseconds(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));

    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queue.Wake();
    });
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.WaitOldest(std::chrono::seconds(20)));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    waker.join();

    // A wake while nobody waits ends the next wait at once, and only that one.
    queue.Wake();
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.WaitOldest(std::chrono::seconds(20)));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.WaitOldest(std::chrono::milliseconds(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));

    // A frame already there is taken without waiting.
    queue.InputDataToQueue(Video(0x41, 96, 4));
    auto frame = queue.WaitOldest(std::chrono::seconds(20));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->data[1], 4);
}

// A told consumer gets one call per catch-up: the first frame after it found the queue empty
// calls the listener, frames appended while it is behind call nothing; setting a listener while
// frames wait calls it at once; a cleared listener is never called.
TEST(DataQueue, ListenerIsCalledOncePerCatchUp) {
    CDataQueue queue;
    int calls = 0;
    queue.InputDataToQueue(Video(0x41, 96, 1));
    queue.SetFrameListener([&] { ++calls; });
    EXPECT_EQ(calls, 1) << "frames waited: the new listener is told at once";
    queue.InputDataToQueue(Video(0x41, 96, 2));
    EXPECT_EQ(calls, 1) << "the consumer has not caught up yet";
    ASSERT_TRUE(queue.TakeOldest());
    ASSERT_TRUE(queue.TakeOldest());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(queue.TakeOldest());  // caught up: the next append tells it
    queue.InputDataToQueue(Video(0x41, 96, 3));
    queue.InputDataToQueue(Video(0x41, 96, 4));
    EXPECT_EQ(calls, 2);
    while (queue.TakeOldest()) {
    }
    queue.SetFrameListener(nullptr);
    queue.InputDataToQueue(Video(0x41, 96, 5));
    EXPECT_EQ(calls, 2) << "a cleared listener was called";
}

// Clearing the listener returns only once a call in progress on the appending thread has
// returned, so the consumer may go right after.
TEST(DataQueue, ClearingTheListenerWaitsForItsRunningCall) {
    CDataQueue queue;
    std::atomic<bool> inside{false}, finished{false};
    queue.SetFrameListener([&] {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished = true;
    });
    std::thread producer([&] { queue.InputDataToQueue(Video(0x41, 96, 1)); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!inside && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    EXPECT_TRUE(inside.load()) << "the append did not call the listener";
    queue.SetFrameListener(nullptr);
    EXPECT_TRUE(finished.load()) << "cleared while the listener still ran";
    producer.join();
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

    // InputDataToQueue returns 1 for a dropped frame as well, so the drop shows in the count, the
    // gate and the log rather than in the result.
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

// The drop line reaches the host's log sink with the queue unlocked: a sink that calls back into
// the library (here the queue itself) goes on.
struct QueueReadingSink {
    CDataQueue* queue = nullptr;
    std::vector<std::size_t> countsSeen;
};

void ReadQueueFromSink(int, const char* line, void* user) {
    auto* sink = static_cast<QueueReadingSink*>(user);
    // Runs inside InputDataToQueue() on the same thread, so Count() has to be callable at that
    // point. Other log lines are passed over.
    if (std::string(line).find("que_count >= m_nMaxSize") != std::string::npos)
        sink->countsSeen.push_back(sink->queue->Count());
}

TEST(DataQueue, TheDropLineIsWrittenWithTheQueueUnlocked) {
    CDataQueue queue;
    QueueReadingSink sink;
    sink.queue = &queue;
    platform::SetLogSink(ReadQueueFromSink, static_cast<int>(platform::LogLevel::kError), &sink);
    for (int i = 0; i < 501; ++i) queue.InputDataToQueue(Video(0x41));
    // `sink` is a local, so it has to be unhooked before the test returns. The single 500 expected
    // below means one drop line, written while the queue was full.
    platform::SetLogSink(nullptr, static_cast<int>(platform::LogLevel::kError), nullptr);
    EXPECT_EQ(sink.countsSeen, (std::vector<std::size_t>{500u}));
}

TEST(DataQueue, AfterADropOnlyAKeyFrameReopensVideo) {
    CDataQueue queue;
    queue.SetVideoCodec(96);
    // The 501st frame closes the gate, and draining afterwards makes room, so the losses below are
    // the gate's and not due to a full queue.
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
    // H.264 takes the NAL type from the low five bits: 0x65 & 0x1F = 5, an IDR. H.265 takes the
    // six bits above the lowest: (0x40 >> 1) & 0x3F = 32, a VPS. With codec 0 either reading may
    // open the gate; 0x02 is type 2 in one and type 1 in the other, and opens it in neither.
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
        // Overflowing with audio closes the video gate too. The frame sent after the drain has
        // payload type 96 in every case, so codec 150 or 0 changes how its first byte is read, not
        // whether the gate applies.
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
        // As the display worker does: wait, take, give the frame back for reuse.
        while (true) {
            // `done` is read before draining. Once it reads true, the producer has queued its last
            // frame, so the drain that follows empties the queue and the loop can end. Read after
            // the drain, it could turn true between the two and leave frames behind.
            const bool finished = done.load();
            while (auto frame = queue.WaitOldest(std::chrono::milliseconds(5))) {
                received.push_back(frame->data[1] | frame->data[2] << 8);
                queue.Recycle(std::move(frame));
            }
            if (finished) break;
        }
    });
    for (int i = 0; i < kFrames; ++i) {
        // The frame number is split over two bytes: 4660 (0x1234) gives 0x34 and 0x12, and the
        // consumer rebuilds it as 0x34 | 0x12 << 8. The first byte makes each one a key frame, so
        // the gate holds none back and a full queue is the one cause of loss.
        const uint8_t bytes[] = {0x65, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        auto frame = queue.NewFrame(bytes, sizeof bytes);
        frame->videoCode = 96;
        queue.InputDataToQueue(std::move(frame));
    }
    done = true;
    consumer.join();
    const uint32_t floodEnd = platform::TickCount();
    // Strictly rising numbers show both order and the absence of duplicates; gaps are allowed,
    // since those frames were dropped.
    for (std::size_t i = 1; i < received.size(); ++i) ASSERT_LT(received[i - 1], received[i]);
    // Every frame is either received or dropped with its line (all are key frames here). Drop
    // lines repeated within a second are counted by the next one written: once the second has
    // passed, one more drop brings that count.
    while (platform::TicksSince(floodEnd) < 1100) platform::SleepMs(20);
    // The consumer has emptied the queue, so 500 of these fit and the 501st is dropped.
    for (int i = 0; i <= 500; ++i) queue.InputDataToQueue(Video(0x65));
    // One of the written lines belongs to the drop just provoked, hence the minus 1. Left-out
    // repeats are added: 12 drops within one second write one line, and the provoked line reports
    // the other 11, giving 2 - 1 + 11 = 12.
    const int drops = log.Count(kDropText) - 1 + log.LeftOutBefore(kDropText);
    EXPECT_EQ(static_cast<int>(received.size()) + drops, kFrames);
}

}  // namespace
