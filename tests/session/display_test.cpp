// The display worker on its own, with a stand-in owner and no player stream: it waits on the
// owner's queue and is woken by each frame, a stop ends its wait at once, every frame reaches the
// StreamCallback whole (video behind a start code) and goes back to the queue for reuse, and
// frames the queue dropped never reach the host; on the real player, a display released late never
// closes the stream of the display after it.
#include "session/display.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"

namespace {

using namespace rtsp_access;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

class Owner : public DisplayOwner {
  public:
    Owner() : player_(*this, 0) {}
    int32_t OwnerHandle() const override { return 77; }
    CDataQueue& Queue() override { return queue_; }
    PlayerPort& Player() override { return player_; }
    bool LinkLost() const override { return linkLost_.load(); }
    void ReportStall() override { stalls_.fetch_add(1); }
    std::string Url() const override { return "rtsp://127.0.0.1:554/11"; }
    void SendPlayerMessage(int32_t, intptr_t) override {}
    bool RecordStopped() override { return true; }
    bool Recording() const override { return recording_.load(); }
    void SnapshotDone(const std::string&, int32_t result) override {
        snapshots_.fetch_add(1);
        snapshotResult_.store(result);
    }

    std::atomic<bool> recording_{false};
    std::atomic<int> snapshots_{0};
    std::atomic<int32_t> snapshotResult_{1};
    CDataQueue queue_;
    PlayerPort player_;
    std::atomic<bool> linkLost_{false};
    std::atomic<int> stalls_{0};
};

// What the StreamCallback saw.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> data;
    std::vector<StreamInfoBlock> info;

    bool WaitForCount(size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return data.size() >= n; });
    }
};
Seen* g_seen = nullptr;

void NET_CALL OnStream(int32_t handle, const uint8_t* data, int32_t length, const void* info,
                       uint32_t user) {
    EXPECT_EQ(handle, 77);
    EXPECT_EQ(user, 5u);
    std::lock_guard<std::mutex> lock(g_seen->mutex);
    g_seen->data.emplace_back(data, data + length);
    StreamInfoBlock block;
    std::memcpy(&block, info, sizeof block);
    g_seen->info.push_back(block);
    g_seen->changed.notify_all();
}

std::unique_ptr<MediaFrame> Frame(CDataQueue& queue, const Bytes& bytes, uint16_t kind) {
    std::unique_ptr<MediaFrame> frame = queue.NewFrame(bytes.data(), bytes.size());
    frame->kind = kind;
    if (kind == kFrameKindVideo) {
        frame->videoCode = 96;
        frame->frameRate = 25;
        frame->complete = 1;
    } else {
        frame->audioCode = 8;
    }
    return frame;
}

class DisplayWorker : public ::testing::Test {
  protected:
    void SetUp() override {
        g_seen = &seen_;
        platform::SetLogSink(nullptr, static_cast<int>(platform::LogLevel::kError), nullptr);
        display_.SetStreamCallback(OnStream, 5);
        display_.Header().videoCodec = 96;
        display_.Header().frameRate = 25;
    }
    void TearDown() override {
        display_.Stop();
        g_seen = nullptr;
    }

    Seen seen_;
    Owner owner_;
    CDisplay display_{owner_};
};

// Nothing in the worker's loop would end a wait of up to 10 s (the stall time) before its time
// but the frame or the stop itself; these bounds are far below it.
constexpr auto kWellBeforeTheStall = std::chrono::seconds(3);

TEST_F(DisplayWorker, FramesAppendedWhileItWaitsReachTheHostWholeAndAreReused) {
    display_.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker is waiting now
    const Bytes slice = {0x65, 0x88, 0x84, 0x21};
    const Bytes audio = {0xD5, 0xD4};
    const auto t0 = Clock::now();
    owner_.queue_.InputDataToQueue(Frame(owner_.queue_, slice, kFrameKindVideo));
    ASSERT_TRUE(seen_.WaitForCount(2, kWellBeforeTheStall)) << "the frame did not wake the worker";
    EXPECT_LT(Clock::now() - t0, kWellBeforeTheStall);
    owner_.queue_.InputDataToQueue(Frame(owner_.queue_, audio, kFrameKindAudio));
    ASSERT_TRUE(seen_.WaitForCount(3, kWellBeforeTheStall));
    display_.Stop();  // joins the worker: whatever it took is handed over and given back

    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ(seen_.info[0].kind, 2) << "the header comes first";
    EXPECT_EQ(seen_.data[1], (Bytes{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21}));
    EXPECT_EQ(seen_.info[1].kind, 0);
    EXPECT_EQ(seen_.info[1].frameRate, 25);
    EXPECT_EQ(seen_.data[2], audio) << "audio goes without a start code";
    EXPECT_EQ(seen_.info[2].kind, 1);
    EXPECT_EQ(seen_.info[2].audioCodec, 1);
    EXPECT_EQ(owner_.stalls_.load(), 0);
    // The frames went back to the queue: the next one reuses them instead of a new block.
    EXPECT_GE(owner_.queue_.SpareCount(), 1u);
}

// The bit rate counts the window's bytes together: pictures of under 128 bytes each (a still
// scene's, a low sub-stream's) still add up to their rate, never to 0.
TEST_F(DisplayWorker, SmallPicturesAddUpToTheirBitRate) {
    display_.Start();
    Bytes picture(100, 0x9a);
    picture[0] = 0x41;
    // 25 pictures a second until the first measurement (the first 3 s window is not measured,
    // the second ends about 6 s in), bounded by 10 s.
    for (int i = 0; i < 250 && display_.FrameRate() == 0; ++i) {
        owner_.queue_.InputDataToQueue(Frame(owner_.queue_, picture, kFrameKindVideo));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    const int32_t fps = display_.FrameRate();
    ASSERT_GT(fps, 0) << "no measurement in 10 s";
    // Each picture is 104 bytes with its start code: fps * 104 * 8 / 1024 Kibit/s.
    EXPECT_NEAR(display_.BitRate(), fps * 104.0 / 128, 1.5);
}

TEST_F(DisplayWorker, StopEndsTheWaitAtOnce) {
    display_.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = Clock::now();
    display_.Stop();
    EXPECT_LT(Clock::now() - t0, kWellBeforeTheStall);
    EXPECT_FALSE(display_.Running());
    EXPECT_EQ(owner_.stalls_.load(), 0);
}

TEST_F(DisplayWorker, StopWhileTheOwnerReconnectsEndsAtOnce) {
    owner_.linkLost_ = true;
    display_.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = Clock::now();
    display_.Stop();
    EXPECT_LT(Clock::now() - t0, kWellBeforeTheStall);
    EXPECT_EQ(owner_.stalls_.load(), 0);
}

TEST_F(DisplayWorker, AfterAQueueDropOnlyAKeyFrameReachesTheHost) {
    owner_.queue_.SetVideoCodec(96);
    for (int i = 0; i <= kDataQueueMaxFrames; ++i)  // the last one is dropped
        owner_.queue_.InputDataToQueue(Frame(owner_.queue_, {0x41, 0x9a}, kFrameKindVideo));
    display_.Start();
    const size_t drained = 1 + kDataQueueMaxFrames;  // the header and the queued frames
    ASSERT_TRUE(seen_.WaitForCount(drained, std::chrono::seconds(5)));
    owner_.queue_.InputDataToQueue(Frame(owner_.queue_, {0x41, 0x01}, kFrameKindVideo));
    owner_.queue_.InputDataToQueue(Frame(owner_.queue_, {0xD5}, kFrameKindAudio));
    owner_.queue_.InputDataToQueue(Frame(owner_.queue_, {0x65, 0x02}, kFrameKindVideo));
    owner_.queue_.InputDataToQueue(Frame(owner_.queue_, {0x41, 0x03}, kFrameKindVideo));
    ASSERT_TRUE(seen_.WaitForCount(drained + 3, kWellBeforeTheStall));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing more comes
    std::lock_guard<std::mutex> lock(seen_.mutex);
    ASSERT_EQ(seen_.data.size(), drained + 3);
    EXPECT_EQ(seen_.data[drained], Bytes{0xD5}) << "the P-slice after the drop was held back";
    EXPECT_EQ(seen_.data[drained + 1], (Bytes{0, 0, 0, 1, 0x65, 0x02}));
    EXPECT_EQ(seen_.data[drained + 2], (Bytes{0, 0, 0, 1, 0x41, 0x03}));
}

void NET_CALL NoDecode(int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                      uint32_t) {}
void NET_CALL NoDraw(int32_t, uint8_t*, int32_t, int32_t, int32_t, void*) {}

// What may use the player's frames, turned on or off.
enum class Use { kDecodeCallback, kDrawCallback, kSound, kRecording, kSnapshot };
struct UseCase {
    const char* name;
    Use use;
};

void Turn(Owner& owner, CDisplay& display, Use use, bool on) {
    switch (use) {
        case Use::kDecodeCallback:
            owner.player_.SetDecodeCallback(on ? NoDecode : nullptr, 0);
            break;
        case Use::kDrawCallback:
            owner.player_.SetDrawCallback(on ? NoDraw : nullptr, nullptr);
            break;
        case Use::kSound:
            ASSERT_EQ(on ? owner.player_.PlayAudio() : owner.player_.StopAudio(), 0);
            break;
        case Use::kRecording:
            owner.recording_.store(on);
            break;
        case Use::kSnapshot:
            // The frames fed are no real pictures: the snapshot waits until the display stops.
            if (on) {
                ASSERT_EQ(display.RequestSnapshot(::testing::TempDir() + "never.jpg"), 0);
            }
            break;
    }
}

class DisplayFeeding : public DisplayWorker, public ::testing::WithParamInterface<UseCase> {
  protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 0);  // sound without a sound card
        ASSERT_EQ(Orv_Initial(), 0);
        DisplayWorker::SetUp();
        display_.Header().width = 640;
        display_.Header().height = 360;
        display_.Header().kind = 2;
        display_.Header().mode = 4;
        ASSERT_EQ(display_.OpenStream(), 0);
        display_.Start();
    }
    void TearDown() override {
        DisplayWorker::TearDown();
        Orv_Free();
    }
    // Appends the frames and waits until the StreamCallback has had them (and the header).
    void Send(const std::vector<Bytes>& frames) {
        for (const Bytes& bytes : frames) {
            const uint16_t kind = bytes[0] == 0xD5 ? kFrameKindAudio : kFrameKindVideo;
            owner_.queue_.InputDataToQueue(Frame(owner_.queue_, bytes, kind));
        }
        sent_ += frames.size();
        ASSERT_TRUE(seen_.WaitForCount(sent_ + 1, kWellBeforeTheStall));
    }

    size_t sent_ = 0;
};

const Bytes kKey = {0x65, 0x88, 0x84};
const Bytes kSlice = {0x41, 0x9A, 0x02};
const Bytes kSound = {0xD5, 0xD4, 0xD5};

// Nothing uses the frames: none reaches the player, the host gets them all. Turned on, feeding
// starts at the next key frame (sound after it too); turned off, it ends.
TEST_P(DisplayFeeding, PlayerIsFedOnlyFromAKeyFrameWhileSomethingUsesTheFrames) {
    const Use use = GetParam().use;
    Send({kKey, kSlice, kSound, kSlice});
    EXPECT_EQ(display_.FedFrames(), 0u) << "nothing uses the frames";
    EXPECT_FALSE(display_.Decoding());

    Turn(owner_, display_, use, true);
    Send({kSlice, kSound, kSlice});
    EXPECT_EQ(display_.FedFrames(), 0u) << "feeding waits for a key frame";
    Send({kKey, kSlice, kSound});
    EXPECT_EQ(display_.FedFrames(), 3u) << "fed from the key frame on";
    EXPECT_EQ(display_.Decoding(), use == Use::kDecodeCallback);

    if (use == Use::kSnapshot) return;  // it stays on until it is answered
    Turn(owner_, display_, use, false);
    Send({kSlice, kKey, kSlice});
    EXPECT_EQ(display_.FedFrames(), 3u) << "turned off: nothing more is fed";
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ(seen_.data.size(), sent_ + 1) << "the host got every frame";
}

INSTANTIATE_TEST_SUITE_P(Uses, DisplayFeeding,
                         ::testing::Values(UseCase{"DecodeCallback", Use::kDecodeCallback},
                                           UseCase{"DrawCallback", Use::kDrawCallback},
                                           UseCase{"Sound", Use::kSound},
                                           UseCase{"Recording", Use::kRecording},
                                           UseCase{"Snapshot", Use::kSnapshot}),
                         [](const ::testing::TestParamInfo<UseCase>& info) {
                             return std::string(info.param.name);
                         });

// Feeding that starts at a key frame without parameter sets (the encoder sent them with an
// earlier one only) gives the player the stream's last ones in front of it, so that a recording
// or a decoder can start there; a key frame with its own sets goes as it is. The host gets every
// frame as it came.
TEST_F(DisplayFeeding, FeedingStartsWithTheLastParameterSetsInFrontOfTheKeyFrame) {
    const Bytes sps = {0x67, 0x4D, 0x40, 0x1E, 0x95};
    const Bytes pps = {0x68, 0xEE, 0x3C, 0x80};
    const Bytes start = {0, 0, 0, 1};
    auto join = [&](std::initializer_list<Bytes> units) {
        Bytes out;
        for (const Bytes& unit : units) {
            if (!out.empty()) out.insert(out.end(), start.begin(), start.end());
            out.insert(out.end(), unit.begin(), unit.end());
        }
        return out;
    };
    const Bytes keyWithSets = join({sps, pps, kKey});
    Send({keyWithSets, kSlice, kSlice});  // nothing uses the frames yet

    const std::string path = ::testing::TempDir() + "display-sets-" + std::to_string(getpid());
    for (const bool carried : {false, true}) {
        SCOPED_TRACE(carried ? "the key frame carries its sets" : "the key frame carries none");
        std::remove(path.c_str());
        ASSERT_EQ(display_.StartRecord(path, 2), 0);  // the raw elementary stream
        owner_.recording_.store(true);
        const Bytes key = carried ? keyWithSets : kKey;
        Send({kSlice, key, kSlice, kSlice});
        const auto until = Clock::now() + kWellBeforeTheStall;
        int32_t queued = -1;
        while (Clock::now() < until) {
            owner_.player_.With([&](int32_t port) {
                int32_t bytes = 0;
                return Orv_GetVideoBufferInfo(port, &queued, &bytes);
            });
            if (queued == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(queued, 0) << "the player did not take the frames";
        ASSERT_EQ(owner_.player_.StopRecord(), 0);
        owner_.recording_.store(false);
        Send({kSlice});  // feeding ends

        FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        Bytes written(4096);
        written.resize(std::fread(written.data(), 1, written.size(), file));
        std::fclose(file);
        // The recording opens with the sets (once) and the key frame, then what followed it.
        Bytes expected = start;
        const Bytes withSets = join({sps, pps, kKey, kSlice});
        expected.insert(expected.end(), withSets.begin(), withSets.end());
        ASSERT_GE(written.size(), expected.size());
        EXPECT_EQ(Bytes(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(
                                                               expected.size())),
                  expected);
        std::lock_guard<std::mutex> lock(seen_.mutex);
        Bytes asCame = start;
        asCame.insert(asCame.end(), key.begin(), key.end());
        EXPECT_EQ(seen_.data[seen_.data.size() - 4], asCame) << "the host's frame as it came";
    }
    std::remove(path.c_str());
}

// A pending snapshot is answered when the display stops before any picture came, and a request
// after the stop is refused.
TEST_F(DisplayWorker, PendingSnapshotFailsWhenTheDisplayStops) {
    display_.Start();
    ASSERT_EQ(display_.RequestSnapshot(::testing::TempDir() + "late.jpg"), 0);
    display_.Stop();
    EXPECT_EQ(owner_.snapshots_.load(), 1);
    EXPECT_EQ(owner_.snapshotResult_.load(), -1);
    EXPECT_EQ(display_.RequestSnapshot(::testing::TempDir() + "after.jpg"), -1);
}

}  // namespace

namespace {

// Displays on the real player: one released late (an export held it across a reconnection)
// leaves the stream of the display that came after it open.
TEST(DisplayStream, DisplayReleasedLateLeavesTheNextDisplaysStreamOpen) {
    ASSERT_EQ(Orv_Initial(), 0);
    {
        Owner owner;
        auto describe = [](CDisplay& display) {
            StreamHeader& header = display.Header();
            header.videoCodec = 96;
            header.frameRate = 25;
            header.width = 640;
            header.height = 360;
            header.kind = 2;
            header.mode = 4;
        };
        auto first = std::make_shared<CDisplay>(owner);  // the export's copy
        describe(*first);
        first->OpenStream();
        ASSERT_TRUE(owner.player_.IsOpen());
        first->Start();
        first->Stop();  // the reconnection stops it; the export still holds it
        EXPECT_FALSE(owner.player_.IsOpen());

        CDisplay second(owner);
        describe(second);
        second.OpenStream();
        ASSERT_TRUE(owner.player_.IsOpen());
        second.Start();
        first.reset();  // the export lets go
        EXPECT_TRUE(owner.player_.IsOpen()) << "the old display closed the new stream";
        second.Stop();
        EXPECT_FALSE(owner.player_.IsOpen());
    }
    Orv_Free();
}

}  // namespace
