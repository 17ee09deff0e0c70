// Link states and link messages of live handles against the simulated device: success, refused
// streams within the reconnect budget, an unlimited budget, a stalled stream, sound across a
// reconnection, and handles that never connect.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr milliseconds kConnectWait{6000};   // loopback connect, generous for sanitizers
constexpr milliseconds kQuietAfterOk{1000};  // nothing else may come in this time
constexpr milliseconds kFailWait{20000};     // three attempts 3 s apart, with slack
constexpr milliseconds kOneMoreCycle{3600};  // reconnect pause 0 + 3 s, and a margin
constexpr milliseconds kStallWait{16000};    // 10 s without data, after the stall starts
constexpr int kStallAfterFrames = 25;        // one second of video, then silence

bool IsLinkCode(int32_t code) { return code >= MSG_LINK_OK && code <= MSG_LINK_FAILED; }

std::vector<int32_t> LinkCodes() {
    std::vector<int32_t> codes;
    for (int32_t code : HostEvents::Get().Codes()) {
        if (IsLinkCode(code)) codes.push_back(code);
    }
    return codes;
}

using LinkE2E = LiveE2E;

struct AuthCase {
    const char* name;
    devsim::AuthMode mode;
    uint8_t transport;
};

void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

class LinkOk : public LiveE2E, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(LinkOk, SuccessSendsOneLinkOkAndReadsConnected) {
    devsim::DeviceConfig config = BaseConfig();
    config.rtspAuth = GetParam().mode;
    ASSERT_TRUE(StartDevice(config));
    const int32_t handle = Start(LoginFor(*device_, 0, GetParam().transport));
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, kConnectWait));
    EXPECT_EQ(NET_GetClientLinkState(handle), LINK_STATE_CONNECTED);
    std::this_thread::sleep_for(kQuietAfterOk);
    EXPECT_EQ(LinkCodes(), std::vector<int32_t>{MSG_LINK_OK});
    const std::vector<Message> messages = HostEvents::Get().Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].handle, handle);
    EXPECT_EQ(messages[0].parameter, 0);
    EXPECT_EQ(messages[0].user, kUserValue);
    EXPECT_EQ(HostEvents::Get().CountLogs("---------------MSG_LINK_OK-----------------"), 1);
    EXPECT_EQ(NET_GetClientLinkState(handle), LINK_STATE_CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Auth, LinkOk,
                         ::testing::Values(AuthCase{"digest_tcp", devsim::AuthMode::Digest, 1},
                                           AuthCase{"digest_udp", devsim::AuthMode::Digest, 0},
                                           AuthCase{"basic_tcp", devsim::AuthMode::Basic, 1},
                                           AuthCase{"none_tcp", devsim::AuthMode::None, 1}),
                         [](const ::testing::TestParamInfo<AuthCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LinkE2E, LinkStateMovesWithoutAMessageCallback) {
    ASSERT_TRUE(StartDevice());
    const int32_t handle = Start(LoginFor(*device_, 1, 1, /*withCallback=*/false));
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(HostEvents::Get().WaitFor(
        [&] { return NET_GetClientLinkState(handle) == LINK_STATE_CONNECTED; }, kConnectWait));
    EXPECT_TRUE(HostEvents::Get().Messages().empty());
    EXPECT_EQ(HostEvents::Get().CountLogs("MSG_LINK_OK"), 0);
}

struct RefusalCase {
    const char* name;
    devsim::Faults faults;
    int32_t budget;
    std::vector<int32_t> expected;   // the link messages, in order
    const char* password = nullptr;  // the login's; null: the device's own
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

devsim::Faults DescribeStatus(int status) {
    devsim::Faults f;
    f.describeStatus = status;
    return f;
}

devsim::Faults RefuseRtsp(devsim::RefuseMode mode) {
    devsim::Faults f;
    f.rtsp.refuse = mode;
    return f;
}

class RefusedStream : public LiveE2E, public ::testing::WithParamInterface<RefusalCase> {};

const std::vector<int32_t> kBudgetOfThree = {MSG_LINK_RECONNECT, MSG_LINK_CONNECTING,
                                             MSG_LINK_RECONNECT, MSG_LINK_CONNECTING,
                                             MSG_LINK_FAILED};
const std::vector<int32_t> kNoReconnection = {MSG_LINK_FAILED};

// The start's attempt and the reconnections the budget allows fail, then exactly one
// MSG_LINK_FAILED and no further attempt.
TEST_P(RefusedStream, SpendsTheBudgetThenFailsOnce) {
    NET_SetWaitTime(2, GetParam().budget, 0);
    devsim::DeviceConfig config = BaseConfig();
    config.faults = GetParam().faults;
    ASSERT_TRUE(StartDevice(config));
    DeviceLoginInfo login = LoginFor(*device_, 0);
    if (GetParam().password != nullptr) {
        std::snprintf(login.password, sizeof login.password, "%s", GetParam().password);
        secrets_.push_back(GetParam().password);
    }
    const int32_t handle = Start(login);
    ASSERT_GT(handle, 0) << "a refused stream still gives a handle that reconnects";
    ASSERT_TRUE(WaitForCode(MSG_LINK_FAILED, 1, kFailWait))
        << ::testing::PrintToString(LinkCodes());
    EXPECT_EQ(NET_GetClientLinkState(handle), LINK_STATE_FAILED);
    std::this_thread::sleep_for(kOneMoreCycle);
    EXPECT_EQ(LinkCodes(), GetParam().expected);
    EXPECT_EQ(NET_GetClientLinkState(handle), LINK_STATE_FAILED);
    EXPECT_EQ(HostEvents::Get().CountLogs("MSG_LINK_FAILED"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedStream,
    ::testing::Values(
        RefusalCase{"describe_503", DescribeStatus(503), 3, kBudgetOfThree},
        RefusalCase{"describe_404", DescribeStatus(404), 3, kBudgetOfThree},
        RefusalCase{"closed_on_accept", RefuseRtsp(devsim::RefuseMode::CloseOnAccept), 3,
                    kBudgetOfThree},
        RefusalCase{"listener_closed", RefuseRtsp(devsim::RefuseMode::CloseListener), 3,
                    kBudgetOfThree},
        // Budget 0: no reconnection at all (not "unlimited" once the first failure counts).
        RefusalCase{"budget_0", DescribeStatus(503), 0, kNoReconnection},
        RefusalCase{"budget_1", DescribeStatus(503), 1, kNoReconnection},
        RefusalCase{"wrong_password", devsim::Faults{}, 3, kBudgetOfThree, "not-the-password"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(LinkE2E, UnlimitedBudgetNeverFails) {
    NET_SetWaitTime(2, -1, 0);
    devsim::DeviceConfig config = BaseConfig();
    config.faults = DescribeStatus(503);
    ASSERT_TRUE(StartDevice(config));
    const int32_t handle = Start(LoginFor(*device_, 0));
    ASSERT_GT(handle, 0);
    // Three reconnections: one more than a budget of 3 allows before failing.
    ASSERT_TRUE(WaitForCode(MSG_LINK_CONNECTING, 3, kFailWait))
        << ::testing::PrintToString(LinkCodes());
    EXPECT_EQ(HostEvents::Get().CountCode(MSG_LINK_FAILED), 0);
    EXPECT_EQ(HostEvents::Get().CountCode(MSG_LINK_RECONNECT), 3);
    EXPECT_NE(NET_GetClientLinkState(handle), LINK_STATE_FAILED);
}

// The device stops sending after one second of video: 10 s later one "Don't have data" line,
// one reconnection, and the stream (the fault lifted meanwhile) comes back.
TEST_F(LinkE2E, StallGivesOneLineAndOneReconnectionAndTheStreamComesBack) {
    devsim::DeviceConfig config = BaseConfig();
    config.faults.stallAfterFrames = kStallAfterFrames;
    ASSERT_TRUE(StartDevice(config));
    devsim::Device* device = device_.get();
    HostEvents::Get().SetLogHook([device](const std::string& line) {
        if (line.find("Don't have data") != std::string::npos) device->setFaults(devsim::Faults{});
    });
    const int32_t handle = Start(LoginFor(*device_, 0));
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, kConnectWait));
    ASSERT_TRUE(HostEvents::Get().WaitFor(
        [] { return HostEvents::Get().CountLogs("Don't have data") >= 1; }, kStallWait));
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 2, kConnectWait)) << ::testing::PrintToString(LinkCodes());
    const uint64_t videoAtReconnect = HostEvents::Get().VideoCallCount();
    EXPECT_TRUE(HostEvents::Get().WaitFor(
        [&] { return HostEvents::Get().VideoCallCount() >= videoAtReconnect + 25; }, kConnectWait))
        << "video flows again after the reconnection";
    const std::vector<int32_t> expected = {MSG_LINK_OK, MSG_LINK_RECONNECT, MSG_LINK_CONNECTING,
                                           MSG_LINK_OK};
    EXPECT_EQ(LinkCodes(), expected);
    EXPECT_EQ(HostEvents::Get().CountLogs("Don't have data"), 1);
    EXPECT_EQ(HostEvents::Get().HeaderCallCount(), 2u) << "each display sends the header first";
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(device_->rtspPort()) + "/0";
    EXPECT_EQ(HostEvents::Get().CountLogs("[" + url + "]Don't have data more than 10s"), 1);
    EXPECT_EQ(NET_GetClientLinkState(handle), LINK_STATE_CONNECTED);
}

struct CloseCase {
    const char* name;
    devsim::CloseMode mode;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class ClosedMidStream : public LiveE2E, public ::testing::WithParamInterface<CloseCase> {};

// The device drops the connection after one second of video: one reconnection (whether the
// client reports the loss or the display notices the silence), and the stream comes back.
TEST_P(ClosedMidStream, ReconnectsOnceAndTheStreamComesBack) {
    devsim::DeviceConfig config = BaseConfig();
    config.faults.closeAfterFrames = kStallAfterFrames;
    config.faults.closeMode = GetParam().mode;
    ASSERT_TRUE(StartDevice(config));
    ClearFaultsAtReconnection(*device_);
    const int32_t handle = Start(LoginFor(*device_, 0));
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 2, kStallWait)) << ::testing::PrintToString(LinkCodes());
    const uint64_t videoAtReconnect = HostEvents::Get().VideoCallCount();
    EXPECT_TRUE(HostEvents::Get().WaitFor(
        [&] { return HostEvents::Get().VideoCallCount() >= videoAtReconnect + 25; }, kConnectWait));
    const std::vector<int32_t> expected = {MSG_LINK_OK, MSG_LINK_RECONNECT, MSG_LINK_CONNECTING,
                                           MSG_LINK_OK};
    EXPECT_EQ(LinkCodes(), expected);
    EXPECT_EQ(NET_GetClientLinkState(handle), LINK_STATE_CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Modes, ClosedMidStream,
                         ::testing::Values(CloseCase{"fin", devsim::CloseMode::Close},
                                           CloseCase{"reset", devsim::CloseMode::Reset}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                             return std::string(info.param.name);
                         });

bool HasSound(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    for (uint8_t b : bytes) {
        if (b != 0) return true;
    }
    return false;
}

// Sound is observed through SDL's disk audio driver: the samples the player plays are written
// to SDL_DISKAUDIOFILE, a file that the driver opens anew with every sound device. The file is
// removed when the stall is reported; a new file with the clip's tone after the reconnection
// shows that the player's sound was opened again.
TEST_F(LinkE2E, ReconnectionRestoresSound) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string soundFile = dir.path() + "/sound.raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 0);
    ::setenv("SDL_DISKAUDIOFILE", soundFile.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "20", 1);

    devsim::DeviceConfig config = BaseConfig();
    config.faults.stallAfterFrames = 2 * kStallAfterFrames;
    ASSERT_TRUE(StartDevice(config));
    devsim::Device* device = device_.get();
    HostEvents::Get().SetLogHook([device, soundFile](const std::string& line) {
        if (line.find("Don't have data") == std::string::npos) return;
        ::unlink(soundFile.c_str());
        device->setFaults(devsim::Faults{});
    });
    const int32_t handle = Start(LoginFor(*device_, 0));
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, kConnectWait));
    ASSERT_EQ(NET_ClientPlayAudio(handle), 1);
    ASSERT_TRUE(HostEvents::Get().WaitFor([&] { return HasSound(soundFile); }, milliseconds(3000)))
        << "the tone is played before the stall";
    ASSERT_TRUE(HostEvents::Get().WaitFor(
        [] { return HostEvents::Get().CountLogs("Don't have data") >= 1; }, kStallWait));
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 2, kConnectWait));
    EXPECT_TRUE(HostEvents::Get().WaitFor([&] { return HasSound(soundFile); }, milliseconds(4000)))
        << "no sound after the reconnection";
    EXPECT_EQ(NET_ClientStopAudio(handle), 1);
}

TEST_F(LinkE2E, PortZeroGivesMinusOneAndNoMessage) {
    ASSERT_TRUE(StartDevice());
    DeviceLoginInfo login = LoginFor(*device_, 0);
    login.port = 0;
    EXPECT_EQ(Start(login), -1);
    EXPECT_EQ(NET_ClientStart(nullptr, nullptr), 0);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(HostEvents::Get().Messages().empty());
    EXPECT_EQ(HostEvents::Get().StreamCallCount(), 0u);
}

// A device that accepts and never answers: the handle stays connecting; a talk handle is never
// started and reads failed. Neither has a display for player requests.
TEST_F(LinkE2E, NeverConnectedAndTalkHandles) {
    devsim::DeviceConfig config = BaseConfig();
    config.faults.rtsp.neverAnswer = true;
    ASSERT_TRUE(StartDevice(config));
    const DeviceLoginInfo login = LoginFor(*device_, 0);
    const int32_t handle = Start(login);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(NET_GetClientLinkState(handle), LINK_STATE_CONNECTING);
    EXPECT_EQ(NET_ClientPlayAudio(handle), 0);
    int32_t kbps = -1, fps = -1;
    EXPECT_EQ(NET_GetBitStreamInfo(handle, &kbps, &fps), 0);

    const int32_t talk = NET_TalkGetHandle(&login);
    ASSERT_GT(talk, 0);
    EXPECT_EQ(NET_GetClientLinkState(talk), LINK_STATE_FAILED);
    EXPECT_EQ(NET_ClientStop(talk), 1);
    EXPECT_EQ(NET_ClientStop(talk), 0) << "a stopped handle is no handle";
    EXPECT_EQ(NET_GetClientLinkState(talk), LINK_STATE_NO_HANDLE) << "a stopped talk handle";
    EXPECT_EQ(NET_GetClientLinkState(0), LINK_STATE_NO_HANDLE);
    EXPECT_EQ(NET_GetClientLinkState(-1), LINK_STATE_NO_HANDLE);
    EXPECT_EQ(NET_GetClientLinkState(handle), LINK_STATE_CONNECTING);
    EXPECT_TRUE(HostEvents::Get().Messages().empty());
}

}  // namespace
}  // namespace e2e
