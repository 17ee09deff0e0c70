// Live handles on one shared event loop against the simulator: each frame reaches the
// StreamCallback on the loop's own thread (no hand-off), and a StreamCallback that blocks holds
// up no other handle of that loop for more than about a frame (another thread takes the loop
// over); the blocked handle's frames come on once it returns, and both stop cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devsim/device.h"
#include "live/live_client.h"
#include "mirelo/mirelo.h"
#include "platform/settings.h"
#include "rtsp/event_loop.h"
#include "rtsp/loop_pool.h"
#include "session/rtsp_access_imp.h"
#include "support/wait_until.h"
#include "threads/task_pool.h"

namespace {

using Clock = std::chrono::steady_clock;
using rtsp_access::RtspAccessImp;
using trelvik_test::WaitUntil;

// What one handle's StreamCallback saw.
struct Seen {
    std::mutex mutex;
    std::condition_variable released;
    std::vector<Clock::time_point> at;  // guarded by mutex: each frame's arrival
    bool block = false;                 // guarded by mutex: the 10th frame waits for release
    bool open = false;                  // guarded by mutex
    std::atomic<bool> blocked{false};
    std::vector<bool> onLoop;  // guarded by mutex: each frame came on a thread serving a loop

    size_t Frames() {
        std::lock_guard<std::mutex> guard(mutex);
        return at.size();
    }
    void Release() {
        std::lock_guard<std::mutex> guard(mutex);
        open = true;
        released.notify_all();
    }
};

std::vector<std::unique_ptr<Seen>>* g_seen = nullptr;

// The MSG_SNAPSHOT_* messages of the handles and whether each came on a loop's thread.
struct Snapshots {
    std::mutex mutex;
    std::vector<int32_t> codes;  // guarded by mutex
    std::vector<bool> onLoop;    // guarded by mutex
};
Snapshots* g_snapshots = nullptr;

void NET_CALL OnMessage(int32_t, int32_t code, intptr_t, uint32_t) {
    if (g_snapshots == nullptr || (code != MSG_SNAPSHOT_OK && code != MSG_SNAPSHOT_FAILED)) return;
    std::lock_guard<std::mutex> guard(g_snapshots->mutex);
    g_snapshots->codes.push_back(code);
    g_snapshots->onLoop.push_back(rtsp::EventLoop::ServingThread());
}

void NET_CALL OnStream(int32_t, const uint8_t*, int32_t, const void*, uint32_t user) {
    Seen& seen = *(*g_seen)[user];
    const bool onLoop = rtsp::EventLoop::ServingThread();
    std::unique_lock<std::mutex> lock(seen.mutex);
    seen.at.push_back(Clock::now());
    seen.onLoop.push_back(onLoop);
    if (seen.block && seen.at.size() == 10) {
        seen.blocked = true;
        seen.released.wait_for(lock, std::chrono::seconds(20), [&] { return seen.open; });
        seen.blocked = false;
    }
}

class LoopDelivery : public ::testing::Test {
  protected:
    void SetUp() override {
        g_seen = &seen_;
        platform::GlobalSettings().ResetToDefaults();
        platform::GlobalSettings().alarmPollingOn.store(0);
        ASSERT_EQ(Orv_Initial(), 0);
        config_.mediaDir = TRELVIK_CLIP_DIR;
        config_.enableCommandPort = false;
        device_ = std::make_unique<devsim::Device>(config_);
        std::string error;
        ASSERT_TRUE(device_->start(&error)) << error;
    }
    void TearDown() override {
        for (auto& seen : seen_) seen->Release();
        for (auto& handle : handles_) handle->Stop();
        handles_.clear();
        EXPECT_TRUE(loops_.join());
        device_.reset();
        Orv_Free();
        platform::GlobalSettings().ResetToDefaults();
        g_seen = nullptr;
        g_snapshots = nullptr;
    }

    RtspAccessImp& Add() {
        const uint32_t user = static_cast<uint32_t>(seen_.size());
        seen_.push_back(std::make_unique<Seen>());
        DeviceLoginInfo login;
        std::memset(&login, 0, sizeof login);
        std::strcpy(login.host, "127.0.0.1");
        login.port = device_->rtspPort();
        std::strcpy(login.user, config_.user.c_str());
        std::strcpy(login.password, config_.password.c_str());
        login.transport = 1;
        login.httpPort = static_cast<int16_t>(device_->httpPort());
        login.userValue = user;
        login.messageCallback = OnMessage;
        handles_.push_back(std::make_unique<RtspAccessImp>(
            login,
            [this](const std::string& url) { return rtsp_access::CreateOrvRtspClient(url, loops_); },
            workers_));
        handles_.back()->SetStreamCallback(OnStream);
        return *handles_.back();
    }

    devsim::DeviceConfig config_;
    std::unique_ptr<devsim::Device> device_;
    rtsp::LoopPool loops_{1};  // every handle's client on the same loop
    tessel::TaskPool workers_{2};
    std::vector<std::unique_ptr<Seen>> seen_;
    std::vector<std::unique_ptr<RtspAccessImp>> handles_;
};

TEST_F(LoopDelivery, FramesReachTheCallbackOnTheLoopThread) {
    RtspAccessImp& live = Add();
    ASSERT_EQ(live.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return seen_[0]->Frames() >= 100; }, 15000));
    // The frames queued before the display started come through a worker (the display starts
    // there); from the first frame on the loop's thread every later one comes there too, unless
    // a turn held up by the machine over the takeover time sent the display to the workers.
    const bool tookOver = loops_.takeovers() != 0;
    std::lock_guard<std::mutex> guard(seen_[0]->mutex);
    const std::vector<bool>& onLoop = seen_[0]->onLoop;
    auto first = std::find(onLoop.begin(), onLoop.end(), true);
    ASSERT_NE(first, onLoop.end()) << "no frame came on the loop's thread";
    if (!tookOver) {
        EXPECT_EQ(std::count(first, onLoop.end(), false), 0)
            << "frames were handed to another thread after " << (first - onLoop.begin());
    }
}

TEST_F(LoopDelivery, ABlockedCallbackHoldsUpNoOtherHandleOfItsLoop) {
    Add();
    Add();
    seen_[0]->block = true;
    for (auto& handle : handles_) ASSERT_EQ(handle->Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return seen_[0]->blocked.load(); }, 15000));
    Seen& other = *seen_[1];
    const size_t before = other.Frames();
    // Two seconds of the other handle's stream while the first callback blocks.
    const bool flowed = WaitUntil([&] { return other.Frames() >= before + 50; }, 10000);
    const bool stillBlocked = seen_[0]->blocked.load();
    seen_[0]->Release();
    ASSERT_TRUE(flowed) << "the other handle's frames waited for the blocked callback";
    EXPECT_TRUE(stillBlocked);
    EXPECT_GE(loops_.takeovers(), 1u);
    {
        std::lock_guard<std::mutex> guard(other.mutex);
        Clock::duration longest{0};
        for (size_t i = before + 1; i < before + 50; ++i)
            longest = std::max(longest, other.at[i] - other.at[i - 1]);
        // Video at 25 fps and sound: a gap of a few frames at most, never the blocked time.
        EXPECT_LT(longest, std::chrono::milliseconds(500))
            << "a gap of "
            << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
    }
    // Released: the blocked handle's frames come on.
    const size_t held = seen_[0]->Frames();
    EXPECT_TRUE(WaitUntil([&] { return seen_[0]->Frames() >= held + 25; }, 10000));
}

// A snapshot asked while nothing decodes is found ready by a turn on the loop's thread: the
// picture is encoded and written off that thread, and its message comes on a shared worker.
TEST_F(LoopDelivery, ASnapshotServedByATurnIsWrittenOffTheLoop) {
    Snapshots snapshots;
    g_snapshots = &snapshots;
    RtspAccessImp& live = Add();
    ASSERT_EQ(live.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return seen_[0]->Frames() >= 50; }, 15000));
    const std::string path = ::testing::TempDir() + "/loop_delivery_snapshot.jpg";
    std::remove(path.c_str());
    ASSERT_EQ(live.CapturePicture(path.c_str(), 0), 0);
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(snapshots.mutex);
            return !snapshots.codes.empty();
        },
        15000));
    {
        std::lock_guard<std::mutex> guard(snapshots.mutex);
        EXPECT_EQ(snapshots.codes, std::vector<int32_t>{MSG_SNAPSHOT_OK});
        EXPECT_EQ(snapshots.onLoop, std::vector<bool>{false}) << "written on the loop's thread";
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    unsigned char magic[2] = {0, 0};
    EXPECT_EQ(std::fread(magic, 1, 2, file), 2u);
    std::fclose(file);
    EXPECT_EQ(magic[0], 0xFF);
    EXPECT_EQ(magic[1], 0xD8);
    std::remove(path.c_str());
}

}  // namespace
