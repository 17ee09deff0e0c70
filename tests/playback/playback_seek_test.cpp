// A seek keeps the frames of the new position that arrive while it is still being asked for.
// The playback handle runs against the simulator's command port through a channel that, once
// the host's seek and resume are out, holds the seeking thread until the worker has handed the
// first frames of the new position to the player: the device that answers at once, made
// certain. Those frames hold the key frame of the last second, so dropping them leaves nothing
// to show.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "host_messages.h"
#include "mirelo/mirelo.h"
#include "platform/clock.h"
#include "playback/record_search.h"
#include "playback_fixture.h"
#include "session/playback_access_imp.h"
#include "wire/command_protocol.h"

namespace playback_test {
namespace {

using rtsp_access::CommandChannel;
using rtsp_access::PlaybackAccessImp;
using rtsp_access::SocketChannel;
using rtsp_access::StreamInfoRecord;

constexpr int32_t kSeekSeconds = 9;        // the last second of the 10 s recording
constexpr int kFramesBeforeReturn = 5;     // new-position frames shown to the player first
constexpr int kHoldLimitMs = 5000;
constexpr int kFramesPerSecond = 25;

// Counts the video frames of the new position once the player took them.
class CountingPlayback : public PlaybackAccessImp {
  public:
    using PlaybackAccessImp::PlaybackAccessImp;

    int32_t OnRecordData(const uint8_t* data, int32_t length,
                         const StreamInfoRecord& info) override {
        const int32_t r = PlaybackAccessImp::OnRecordData(data, length, info);
        if (r >= 0 && info.kind == rtsp_access::kInfoKindVideo &&
            info.timeMs >= kSeekSeconds * 1000u) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++newFrames_;
            changed_.notify_all();
        }
        return r;
    }
    // True once `count` new-position frames were taken; false after the hold limit.
    bool WaitNewFrames(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kHoldLimitMs),
                                 [&] { return newFrames_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int newFrames_ = 0;
};

// A socket to the device that, after the payload of the second resume (the first follows the
// file header on the worker), returns only when the handle took the first new frames.
class HoldingChannel : public CommandChannel {
  public:
    HoldingChannel(std::unique_ptr<SocketChannel> socket, CountingPlayback*& playback)
        : socket_(std::move(socket)), playback_(playback) {}

    bool Open(const std::string& host, int32_t port, uint32_t ms) override {
        return socket_->Open(host, port, ms);
    }
    void Close() override { socket_->Close(); }
    bool IsClosed() const override { return socket_->IsClosed(); }
    int32_t Send(const void* data, int32_t length) override {
        const int32_t r = socket_->Send(data, length);
        rtsp_access::CommandHeader h;
        if (holdAfterThis_) {
            holdAfterThis_ = false;
            held_.store(playback_->WaitNewFrames(kFramesBeforeReturn) ? 1 : -1);
        } else if (length == static_cast<int32_t>(rtsp_access::kCommandHeaderSize) &&
                   rtsp_access::decodeCommandHeader(static_cast<const uint8_t*>(data),
                                                    rtsp_access::kCommandHeaderSize, h) &&
                   h.command == rtsp_access::cmd::kResume && ++resumes_ == 2) {
            holdAfterThis_ = true;
        }
        return r;
    }
    int32_t ReceiveExactly(void* buffer, int32_t n) override {
        return socket_->ReceiveExactly(buffer, n);
    }
    int32_t WaitReadable(int32_t ms) override { return socket_->WaitReadable(ms); }

    // 0 before the hold, 1 when the frames came during it, -1 when they never did.
    int held() const { return held_.load(); }

  private:
    std::unique_ptr<SocketChannel> socket_;
    CountingPlayback*& playback_;
    // Sends of one message are one unit against other senders (SendMessage's lock).
    int resumes_ = 0;
    bool holdAfterThis_ = false;
    std::atomic<int> held_{0};
};

std::atomic<int> g_pictures{0};

void NET_CALL CountPictures(int32_t, int32_t, const uint8_t*, int32_t, int32_t width, int32_t,
                            int32_t type, uint32_t) {
    if (type == 0 && width > 0) g_pictures.fetch_add(1);
}

TEST(PlaybackSeek, FramesOfTheNewPositionThatCameDuringTheSeekAreShown) {
    UseTimeZone("UTC0");
    ASSERT_EQ(Orv_Initial(), 0);
    {
        Device device(CommandPortConfig());
        ASSERT_GT(device.port, 0);
        HostMessages messages;
        DeviceLoginInfo login = LoginFor(device.port);
        login.messageCallback = &HostMessages::Callback;
        const RecordSearchRequest request = Request(kDay0, kDay0 + 1);
        RecordFileInfo entry{};
        ASSERT_EQ(rtsp_access::SearchRecordFile(login, request, &entry, 1, nullptr, 0), 1);

        CountingPlayback* target = nullptr;
        CountingPlayback playback(login, entry);
        target = &playback;
        auto socket = std::make_unique<SocketChannel>();
        ASSERT_TRUE(socket->Open("127.0.0.1", device.port, 5000));
        auto channel = std::make_unique<HoldingChannel>(std::move(socket), target);
        HoldingChannel* holding = channel.get();
        playback.SetDecodeCallback(&CountPictures, 0);
        ASSERT_EQ(playback.StartPlaybackOn(std::move(channel)), 0);
        ASSERT_TRUE(messages.WaitFor({MSG_PLAYBACK_STARTED}, 5000));
        for (int i = 0; i < 200 && g_pictures.load() < 3; ++i) platform::SleepMs(10);
        ASSERT_GE(g_pictures.load(), 3) << "the playback shows pictures before the seek";

        // Counted from before the seek: the new frames may show while it is held. Pictures of
        // the first second still on their way when the seek came are few.
        const int beforeSeek = g_pictures.load();
        ASSERT_EQ(playback.Seek(kSeekSeconds), 0);
        EXPECT_EQ(holding->held(), 1) << "the new frames reached the handle during the seek";
        ASSERT_TRUE(messages.WaitFor({MSG_PLAYBACK_END, MSG_PLAYBACK_LOST}, 8000));
        EXPECT_EQ(messages.Codes().back(), MSG_PLAYBACK_END);
        playback.Stop();
        const int afterSeek = g_pictures.load() - beforeSeek;
        EXPECT_GE(afterSeek, kFramesPerSecond - 2) << "the last second, key frame first";
        EXPECT_LE(afterSeek, kFramesPerSecond + 2);
    }
    Orv_Free();
}

}  // namespace
}  // namespace playback_test
