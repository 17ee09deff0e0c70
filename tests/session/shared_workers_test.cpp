// Many live handles on one pool of two threads (scripted clients): each handle's StreamCallback
// gets the header and then every frame in stream order and its messages come in the order they
// were sent, never two calls of one kind at once for one handle; and a handle whose
// StreamCallback blocks holds up no other handle, even when blocked callbacks take every core
// thread of the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_live_client.h"
#include "mirelo/mirelo.h"
#include "platform/debug_output.h"
#include "platform/settings.h"
#include "session/rtsp_access_imp.h"
#include "support/loopback_ports.h"
#include "support/wait_until.h"
#include "threads/task_pool.h"

namespace {

using rtsp_access::RtspAccessImp;
using trelvik_test::ClientPlan;
using trelvik_test::ClientScript;
using trelvik_test::WaitUntil;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// What one handle's host saw; the handle's login user value is its index + 1.
struct Seen {
    std::mutex mutex;
    std::condition_variable released;
    std::vector<Bytes> data;            // guarded by mutex
    std::vector<Clock::time_point> at;  // guarded by mutex: when each call came
    std::vector<int32_t> codes;         // guarded by mutex
    bool block = false;                 // guarded by mutex: the StreamCallback waits for release
    int32_t blockCode = -1;             // guarded by mutex: the message that waits for release
    bool open = false;                  // guarded by mutex: released
    std::atomic<int> blocked{0};        // StreamCallbacks waiting in the block now
    std::atomic<int> streamInside{0};
    std::atomic<int> messageInside{0};
    std::atomic<int> overlaps{0};

    size_t Frames() {
        std::lock_guard<std::mutex> guard(mutex);
        return data.size();
    }
    void Release() {
        std::lock_guard<std::mutex> guard(mutex);
        open = true;
        released.notify_all();
    }
};

std::vector<std::unique_ptr<Seen>>* g_seen = nullptr;

Seen& SeenFor(uint32_t user) { return *(*g_seen)[user - 1]; }

void NET_CALL OnStream(int32_t, const uint8_t* data, int32_t length, const void*, uint32_t user) {
    Seen& seen = SeenFor(user);
    if (seen.streamInside.fetch_add(1) != 0) seen.overlaps.fetch_add(1);
    {
        std::unique_lock<std::mutex> lock(seen.mutex);
        seen.data.emplace_back(data, data + length);
        seen.at.push_back(Clock::now());
        // The first frame after the header blocks until the test releases it.
        if (seen.block && seen.data.size() == 2) {
            seen.blocked.fetch_add(1);
            seen.released.wait_for(lock, std::chrono::seconds(20), [&] { return seen.open; });
            seen.blocked.fetch_sub(1);
        }
    }
    seen.streamInside.fetch_sub(1);
}

void NET_CALL OnMessage(int32_t, int32_t code, intptr_t, uint32_t user) {
    Seen& seen = SeenFor(user);
    if (seen.messageInside.fetch_add(1) != 0) seen.overlaps.fetch_add(1);
    {
        std::unique_lock<std::mutex> lock(seen.mutex);
        seen.codes.push_back(code);
        if (code == seen.blockCode) {
            seen.blocked.fetch_add(1);
            seen.released.wait_for(lock, std::chrono::seconds(20), [&] { return seen.open; });
            seen.blocked.fetch_sub(1);
        }
    }
    seen.messageInside.fetch_sub(1);
}

// A video frame whose bytes say which handle and which frame it is (a P-slice each).
Bytes Numbered(int handle, int n) {
    return {0x41, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n),
            static_cast<uint8_t>(handle)};
}
Bytes WithStartCode(const Bytes& frame) {
    Bytes out(4 + frame.size(), 0);
    out[3] = 1;
    std::copy(frame.begin(), frame.end(), out.begin() + 4);
    return out;
}

ClientPlan Streaming(int handle, int frames, int intervalMs) {
    ClientPlan plan;
    plan.media.videoCodec = 96;
    plan.media.value3 = 25;
    for (int n = 0; n < frames; ++n) plan.frames.push_back({0, 96, Numbered(handle, n)});
    plan.frameIntervalMs = intervalMs;
    return plan;
}

class SharedWorkers : public ::testing::Test {
  protected:
    void SetUp() override {
        g_seen = &seen_;
        platform::GlobalSettings().ResetToDefaults();
        platform::GlobalSettings().reconnectPause.store(0);  // 3 s between attempts
        platform::GlobalSettings().alarmPollingOn.store(0);
        platform::SetLogSink(nullptr, static_cast<int>(platform::LogLevel::kError), nullptr);
        ASSERT_EQ(Orv_Initial(), 0);
    }
    void TearDown() override {
        for (auto& handle : handles_) handle->Stop();
        handles_.clear();
        scripts_.clear();
        Orv_Free();
        platform::GlobalSettings().ResetToDefaults();
        g_seen = nullptr;
    }

    RtspAccessImp& Add(std::vector<ClientPlan> plans) {
        const uint32_t user = static_cast<uint32_t>(seen_.size() + 1);
        seen_.push_back(std::make_unique<Seen>());
        scripts_.push_back(std::make_unique<ClientScript>(std::move(plans)));
        DeviceLoginInfo login;
        std::memset(&login, 0, sizeof login);
        std::strcpy(login.host, "127.0.0.1");
        login.port = 554;
        login.stream = 11;
        login.transport = 1;
        login.httpPort = static_cast<int16_t>(closedPort_.port());
        login.userValue = user;
        login.messageCallback = OnMessage;
        handles_.push_back(
            std::make_unique<RtspAccessImp>(login, scripts_.back()->Factory(), pool_));
        handles_.back()->SetStreamCallback(OnStream);
        return *handles_.back();
    }

    tessel::TaskPool pool_{2};
    trelvik_test::RefusingPort closedPort_;
    std::vector<std::unique_ptr<Seen>> seen_;
    std::vector<std::unique_ptr<ClientScript>> scripts_;  // outlive their handles
    std::vector<std::unique_ptr<RtspAccessImp>> handles_;
};

TEST_F(SharedWorkers, EachHandleGetsItsFramesAndMessagesInOrder) {
    constexpr int kHandles = 16;
    constexpr int kFrames = 200;
    ClientPlan failure;
    failure.result = -1;
    for (int h = 0; h < kHandles; ++h) Add({failure, Streaming(h, kFrames, 1)});
    for (auto& handle : handles_) ASSERT_EQ(handle->Start(), 0);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return std::all_of(seen_.begin(), seen_.end(),
                               [&](auto& s) { return s->Frames() == kFrames + 1; });
        },
        20000))
        << "frames were lost";
    for (int h = 0; h < kHandles; ++h) {
        Seen& seen = *seen_[h];
        std::lock_guard<std::mutex> guard(seen.mutex);
        EXPECT_EQ(seen.overlaps.load(), 0) << "two calls of one handle at once, handle " << h;
        EXPECT_EQ(seen.data[0].size(), 24u) << "the header comes first, handle " << h;
        for (int n = 0; n < kFrames; ++n)
            ASSERT_EQ(seen.data[n + 1], WithStartCode(Numbered(h, n)))
                << "handle " << h << " frame " << n;
        EXPECT_EQ(seen.codes,
                  (std::vector<int32_t>{MSG_LINK_RECONNECT, MSG_LINK_CONNECTING, MSG_LINK_OK}))
            << "handle " << h;
    }
}

// Two handles block in their StreamCallback, one core thread each; a third handle on the same
// pool gets every frame meanwhile, with no gap much longer than its frame interval.
TEST_F(SharedWorkers, BlockedStreamCallbacksHoldUpNoOtherHandle) {
    constexpr int kFrames = 60;
    constexpr int kIntervalMs = 20;
    constexpr auto kSlack = std::chrono::milliseconds(500);
    for (int h = 0; h < 2; ++h) {
        Add({Streaming(h, 100, kIntervalMs)});
        seen_[h]->block = true;
    }
    for (int h = 0; h < 2; ++h) ASSERT_EQ(handles_[h]->Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return seen_[0]->blocked + seen_[1]->blocked == 2; }, 10000));
    RtspAccessImp& other = Add({Streaming(2, kFrames, kIntervalMs)});
    Seen& fast = *seen_[2];
    ASSERT_EQ(other.Start(), 0);
    const bool allCame = WaitUntil([&] { return fast.Frames() == kFrames + 1; }, 10000);
    const int stillBlocked = seen_[0]->blocked + seen_[1]->blocked;
    seen_[0]->Release();
    seen_[1]->Release();
    ASSERT_TRUE(allCame) << "the other handle's frames waited for the blocked callbacks";
    EXPECT_EQ(stillBlocked, 2) << "the blocked callbacks ended before the other's frames came";
    std::lock_guard<std::mutex> guard(fast.mutex);
    Clock::duration longest{0};
    for (size_t i = 2; i < fast.at.size(); ++i)
        longest = std::max(longest, fast.at[i] - fast.at[i - 1]);
    EXPECT_LT(longest, std::chrono::milliseconds(kIntervalMs) + kSlack)
        << "a gap of " << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()
        << " ms";
    // The blocked handles' frames went on queuing and come in order once released.
    handles_[0]->Stop();
    std::lock_guard<std::mutex> slowGuard(seen_[0]->mutex);
    for (size_t i = 1; i < seen_[0]->data.size(); ++i)
        ASSERT_EQ(seen_[0]->data[i], WithStartCode(Numbered(0, static_cast<int>(i - 1))));
}

// The client's success report only posts the connection's work: while the handle's message
// callback holds up its MSG_LINK_OK, the client goes on delivering and the display, started
// before the message, gives the StreamCallback every frame in order.
TEST_F(SharedWorkers, SuccessReportNeverWaitsForTheHandlesMessages) {
    constexpr int kFrames = 50;
    RtspAccessImp& live = Add({Streaming(0, kFrames, 1)});
    seen_[0]->blockCode = MSG_LINK_OK;
    ASSERT_EQ(live.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return seen_[0]->blocked == 1; }, 10000));
    const bool delivered = WaitUntil([&] { return seen_[0]->Frames() == kFrames + 1; }, 10000);
    const int stillBlocked = seen_[0]->blocked;
    seen_[0]->Release();
    EXPECT_TRUE(delivered) << "the client's thread waited for the message callback ("
                           << seen_[0]->Frames() << " calls)";
    EXPECT_EQ(stillBlocked, 1);
    std::lock_guard<std::mutex> guard(seen_[0]->mutex);
    ASSERT_EQ(seen_[0]->data.size(), static_cast<size_t>(kFrames + 1));
    for (int n = 0; n < kFrames; ++n)
        ASSERT_EQ(seen_[0]->data[n + 1], WithStartCode(Numbered(0, n))) << "frame " << n;
}

// A stop from a host thread while the StreamCallback is blocked returns once it has returned,
// and the other handles on the pool go on meanwhile.
TEST_F(SharedWorkers, StopWaitsForABlockedCallbackWhileOthersGoOn) {
    Add({Streaming(0, 100, 10)});
    seen_[0]->block = true;
    Add({Streaming(1, 300, 10)});
    for (auto& handle : handles_) ASSERT_EQ(handle->Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return seen_[0]->blocked == 1; }, 10000));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        handles_[0]->Stop();
        stopped = true;
    });
    const size_t before = seen_[1]->Frames();
    EXPECT_TRUE(WaitUntil([&] { return seen_[1]->Frames() >= before + 20; }, 10000))
        << "the other handle stood still while a stop waited";
    EXPECT_FALSE(stopped.load()) << "the stop returned while the callback still ran";
    seen_[0]->Release();
    stopper.join();
    const size_t after = seen_[0]->Frames();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(seen_[0]->Frames(), after) << "a frame came after the stop returned";
    EXPECT_EQ(seen_[0]->streamInside.load(), 0);
}

}  // namespace
