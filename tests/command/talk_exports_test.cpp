// Two-way talk through the exports, with SDL's disk audio driver as microphone and speaker:
// against the simulated device (which echoes what it hears) and scripted peers for the exact
// bytes on the wire and for devices that go away mid-talk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "command_fixture.h"
#include "support/scripted_peer.h"
#include "support/wait_until.h"

namespace command_test {
namespace {

using namespace rtsp_access;
using trelvik_test::Script;
using trelvik_test::ScriptedPeer;
using trelvik_test::WaitUntil;

constexpr int kWaitMs = 5000;

// Samples of the speaker file that are not silent.
size_t LoudSamples(const std::string& path) {
    const Bytes file = ReadFile(path);
    size_t n = 0;
    for (size_t i = 0; i + 1 < file.size(); i += 2) {
        const int16_t v = static_cast<int16_t>(file[i] | (file[i + 1] << 8));
        n += std::abs(v) > 1000 ? 1 : 0;
    }
    return n;
}

class Talk : public ::testing::Test {
  protected:
    void SetUp() override {
        microphone_ = dir_.File("microphone.raw");
        speaker_ = dir_.File("speaker.raw");
        Bytes tone;  // 3 s of 440 Hz at half scale, 16-bit mono at 8 kHz
        for (int i = 0; i < 3 * 8000; ++i) {
            const auto v = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 440 * i / 8000.0));
            tone.push_back(static_cast<uint8_t>(v & 0xFF));
            tone.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        }
        std::ofstream(microphone_, std::ios::binary)
            .write(reinterpret_cast<const char*>(tone.data()),
                   static_cast<std::streamsize>(tone.size()));
        ASSERT_EQ(setenv("SDL_AUDIODRIVER", "disk", 1), 0);
        ASSERT_EQ(setenv("SDL_DISKAUDIOFILEIN", microphone_.c_str(), 1), 0);
        ASSERT_EQ(setenv("SDL_DISKAUDIOFILE", speaker_.c_str(), 1), 0);
        NET_Startup();
    }
    void TearDown() override { NET_Cleanup(); }

    ScratchDir dir_;
    std::string microphone_;
    std::string speaker_;
};

TEST_F(Talk, AudioGoesBothWaysAndTheEchoIsHeard) {
    SimulatedDevice device;
    ASSERT_TRUE(device.ok());
    LogLines log;
    const int32_t handle = NET_TalkGetHandle(&device.login());
    ASSERT_GT(handle, 0);
    ASSERT_EQ(NET_ClientStartTalk(handle), 0);
    EXPECT_EQ(log.Count("Connect dev success, talk begin!"), 1);
    EXPECT_EQ(device.service().activeTalks(), 1u);
    // The device echoes every frame: the tone comes back and is played.
    EXPECT_TRUE(WaitUntil([&] { return LoudSamples(speaker_) >= 8 * 160; }, kWaitMs))
        << LoudSamples(speaker_) << " loud samples";
    NET_ClientStopTalk(handle);
    EXPECT_TRUE(WaitUntil([&] { return device.service().activeTalks() == 0; }, kWaitMs));
    EXPECT_EQ(log.Count("Exit recv talk data thread"), 1);
    // The handle talks again after a stop, and its client stop ends that talk too.
    ASSERT_EQ(NET_ClientStartTalk(handle), 0);
    EXPECT_EQ(device.service().activeTalks(), 1u);
    EXPECT_EQ(NET_ClientStop(handle), 1);
    EXPECT_TRUE(WaitUntil([&] { return device.service().activeTalks() == 0; }, kWaitMs));
    EXPECT_EQ(NET_ClientStartTalk(handle), -1) << "a stopped handle is no handle";
}

TEST_F(Talk, BusyDeviceGivesMinusTwoAndNoConnectionStays) {
    auto config = trelvik_test::CommandPortConfig();
    config.talkBusy = true;
    SimulatedDevice device(config);
    LogLines log;
    const int32_t handle = NET_TalkGetHandle(&device.login());
    EXPECT_EQ(NET_ClientStartTalk(handle), -2);
    EXPECT_EQ(log.Count("Dev talk busy!"), 1);
    EXPECT_TRUE(WaitUntil([&] { return device.service().activeConnections() == 0; }, kWaitMs));
    NET_ClientStopTalk(handle);  // releases the microphone of the failed start
    EXPECT_EQ(NET_ClientStop(handle), 1);
}

TEST_F(Talk, DeviceEndingTheTalkEndsTheReceiveThread) {
    SimulatedDevice device;
    LogLines log;
    const int32_t handle = NET_TalkGetHandle(&device.login());
    ASSERT_EQ(NET_ClientStartTalk(handle), 0);
    device.service().endTalks();
    EXPECT_TRUE(WaitUntil(
        [&] { return log.Count("Close recv talk data form dev, exit recv talk data thread") == 1; },
        kWaitMs));
    // The talk itself goes on (the device drains what still comes) until the stop.
    EXPECT_EQ(device.service().activeTalks(), 1u);
    EXPECT_EQ(NET_GetClientLastError(handle), NET_ERR_NONE) << "ended, not lost";
    NET_ClientStopTalk(handle);
    EXPECT_TRUE(WaitUntil([&] { return device.service().activeTalks() == 0; }, kWaitMs));
    EXPECT_EQ(log.Count("Exit recv talk data thread"), 0) << "the thread had ended already";
    EXPECT_EQ(NET_ClientStop(handle), 1);
}

// A device that goes away mid-talk (closes, or resets, the connection once it has heard a
// frame) ends the talk's sending at once, and the handle says why; the receive thread ends
// instead of retrying. The reason stays through the stop, and the next talk starts without it.
TEST_F(Talk, ALostConnectionEndsTheTalkAndSaysWhy) {
    const Script talking = Script().Expect(52).Send(Message(cmd::kTalkAccepted)).ReadUntilClosed();
    const std::pair<const char*, Script> cases[] = {
        {"closed", Script().Expect(52).Send(Message(cmd::kTalkAccepted)).Expect(212).Close()},
        {"reset", Script().Expect(52).Send(Message(cmd::kTalkAccepted)).Expect(212).Reset()},
    };
    for (const auto& [name, lost] : cases) {
        SCOPED_TRACE(name);
        ScriptedPeer peer({lost, talking});
        const DeviceLoginInfo login = LoginFor(peer.port());
        LogLines log;
        const int32_t handle = NET_TalkGetHandle(&login);
        ASSERT_EQ(NET_ClientStartTalk(handle), 0);
        EXPECT_TRUE(
            WaitUntil([&] { return NET_GetClientLastError(handle) == NET_ERR_CLOSED; }, kWaitMs))
            << NET_GetClientLastError(handle);
        EXPECT_TRUE(WaitUntil([&] { return log.Count("talk connection lost, sending ended") == 1; },
                              kWaitMs));
        // A few frame times later: the receive thread gave up once, the loss was told once.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(log.Count("Recv talk data form dev failed!"), 1);
        EXPECT_EQ(log.Count("talk connection lost, sending ended"), 1);
        NET_ClientStopTalk(handle);
        EXPECT_EQ(NET_GetClientLastError(handle), NET_ERR_CLOSED) << "kept through the stop";

        // The device answers the next talk and hears it: no reason while it runs.
        ASSERT_EQ(NET_ClientStartTalk(handle), 0);
        EXPECT_EQ(NET_GetClientLastError(handle), NET_ERR_NONE);
        EXPECT_TRUE(WaitUntil([&] { return peer.Received(1).size() >= 52 + 10 * 212; }, kWaitMs));
        EXPECT_EQ(NET_GetClientLastError(handle), NET_ERR_NONE);
        EXPECT_EQ(NET_ClientStop(handle), 1);
        EXPECT_EQ(NET_GetClientLastError(handle), NET_ERR_NO_HANDLE);
    }
}

TEST_F(Talk, NoHandleOrNoDeviceGivesMinusOne) {
    for (int32_t bad : {0, -1, 123456, -77}) EXPECT_EQ(NET_ClientStartTalk(bad), -1) << bad;
    const int port = [] {
        SimulatedDevice gone;
        return gone.port();
    }();
    const DeviceLoginInfo login = LoginFor(port);
    const int32_t handle = NET_TalkGetHandle(&login);
    EXPECT_EQ(NET_ClientStartTalk(handle), -1);
    NET_ClientStopTalk(handle);
    NET_ClientStopTalk(handle);  // more than once
    EXPECT_EQ(NET_ClientStop(handle), 1);
}

TEST_F(Talk, RepliesOtherThanAcceptedOrBusyGiveMinusOne) {
    for (const std::string& reply : {Message(0x22004), std::string("\x02\x20\x02", 3)}) {
        ScriptedPeer peer(Script().Expect(52).Send(reply).Delay(50).Close());
        const DeviceLoginInfo login = LoginFor(peer.port());
        LogLines log;
        const int32_t handle = NET_TalkGetHandle(&login);
        EXPECT_EQ(NET_ClientStartTalk(handle), -1);
        EXPECT_EQ(log.Count("Recv undefined talk data !"), 1);
        EXPECT_EQ(NET_ClientStop(handle), 1);
    }
}

// The talk connection waits the wait time in seconds (5 s by default), not 5 ms: a device that
// takes 100 ms to accept is still heard. A wait time of 0 or below means that default too: it
// neither gives up before reading the reply nor connects without a bound.
TEST_F(Talk, TheConnectionWaitsTheWaitTimeInSeconds) {
    for (const int32_t waitTime : {5, 0, -1}) {
        ScriptedPeer peer(
            Script().Expect(52).Delay(100).Send(Message(cmd::kTalkAccepted)).ReadUntilClosed());
        const DeviceLoginInfo login = LoginFor(peer.port());
        NET_SetWaitTime(waitTime, 3, 10);
        const int32_t handle = NET_TalkGetHandle(&login);
        EXPECT_EQ(NET_ClientStartTalk(handle), 0) << "wait time " << waitTime;
        EXPECT_EQ(NET_ClientStop(handle), 1);
    }
    NET_SetWaitTime(5, 3, 10);
}

TEST_F(Talk, CapturedFramesGoOutAs212ByteMessages) {
    // The device accepts, sends two messages joined with the acceptance and one frame cut in
    // two, then a frame whose count lies, then ends the talk.
    Bytes audioHeader(kTalkAudioHeaderSize, 0);
    PutLe32(audioHeader, kTalkAudioTypeOffset, 19);
    PutLe32(audioHeader, kTalkAudioCountOffset, 160);
    const std::string frame = Message(cmd::kTalkAudio, Concat({audioHeader, Bytes(160, 0x2A)}));
    PutLe32(audioHeader, kTalkAudioCountOffset, 400);
    const std::string liar = Message(cmd::kTalkAudio, Concat({audioHeader, Bytes(160, 0x2A)}));
    ScriptedPeer peer(Script()
                          .Expect(52)
                          .Send(Message(cmd::kTalkAccepted) + frame + frame.substr(0, 100))
                          .Delay(30)
                          .Send(frame.substr(100) + liar)
                          .Expect(2 * 212)
                          .Send(Message(cmd::kTalkEnd))
                          .ReadUntilClosed());
    const DeviceLoginInfo login = LoginFor(peer.port());
    LogLines log;
    const int32_t handle = NET_TalkGetHandle(&login);
    ASSERT_EQ(NET_ClientStartTalk(handle), 0);
    EXPECT_TRUE(WaitUntil(
        [&] { return log.Count("Close recv talk data form dev, exit recv talk data thread") == 1; },
        kWaitMs));
    EXPECT_EQ(log.Count("Recv undefined talk data !"), 1) << "only the lying frame";
    NET_ClientStopTalk(handle);
    ASSERT_TRUE(peer.WaitForFinished(1, 3000));
    const std::string sent = peer.Received(0);
    ASSERT_GE(sent.size(), 52u + 212u + 8u);
    EXPECT_EQ(sent.substr(0, 52), Header(cmd::kTalkRequest, 44) + std::string(44, '\0'));
    const Bytes first = AsBytes(sent.substr(52, 212));
    EXPECT_EQ(GetLe32(first, 0), 204u);
    EXPECT_EQ(GetLe32(first, 4), cmd::kTalkAudio);
    EXPECT_EQ(GetLe32(first, 12), 19u);
    EXPECT_EQ(GetLe32(first, 16), 160u) << "bytes 16 to 19 hold the count";
    EXPECT_EQ((sent.size() - 52 - 8) % 212, 0u) << "whole frames, then the end";
    EXPECT_EQ(sent.substr(sent.size() - 8), Message(cmd::kTalkEnd)) << "nothing after the end";
    EXPECT_EQ(NET_ClientStop(handle), 1);
}

// Starts and stops of one talk from two threads at once: each start runs after the other (it
// ends the talk before it and starts its own; never one over the other), two stops at once end
// the talk once, and so do a talk stop and the handle's stop at the same time.
TEST_F(Talk, StartsAndStopsFromTwoThreadsAreSerialised) {
    SimulatedDevice device;
    const int32_t handle = NET_TalkGetHandle(&device.login());
    ASSERT_GT(handle, 0);
    // The sound starts on the test's main thread: SDL keeps a per-thread buffer on the thread
    // that starts it, which a thread of the test would leave behind.
    ASSERT_EQ(NET_ClientStartTalk(handle), 0);
    NET_ClientStopTalk(handle);
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int32_t> first{-100};
        std::atomic<int32_t> second{-100};
        std::thread a([&] { first.store(NET_ClientStartTalk(handle)); });
        std::thread b([&] { second.store(NET_ClientStartTalk(handle)); });
        a.join();
        b.join();
        EXPECT_EQ(first.load(), 0) << "round " << round;
        EXPECT_EQ(second.load(), 0) << "round " << round;
        EXPECT_TRUE(WaitUntil([&] { return device.service().activeTalks() == 1; }, kWaitMs))
            << "one talk stays, round " << round;
        std::thread c([&] { NET_ClientStopTalk(handle); });
        std::thread d([&] { NET_ClientStopTalk(handle); });
        c.join();
        d.join();
        EXPECT_TRUE(WaitUntil([&] { return device.service().activeTalks() == 0; }, kWaitMs));
    }
    ASSERT_EQ(NET_ClientStartTalk(handle), 0);
    std::thread stopTalk([&] { NET_ClientStopTalk(handle); });
    EXPECT_EQ(NET_ClientStop(handle), 1);
    stopTalk.join();
    EXPECT_TRUE(WaitUntil([&] { return device.service().activeTalks() == 0; }, kWaitMs));
    EXPECT_EQ(NET_ClientStartTalk(handle), -1) << "a stopped handle is no handle";
}

}  // namespace
}  // namespace command_test
