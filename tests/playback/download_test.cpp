// Downloads through the exports against the simulator: by file name and by time range to MP4
// files that ffprobe reads with the recording's frames and duration, the progress messages, a
// connection cut mid-download, and every command-port fault ending with its status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_messages.h"
#include "playback_fixture.h"
#include "support/scripted_peer.h"
#include "wire/command_protocol.h"
#include "support/wait_until.h"

namespace playback_test {
namespace {

constexpr int kWaitMs = 20000;

class DownloadTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { NET_Startup(); }
    static void TearDownTestSuite() { NET_Cleanup(); }
    void SetUp() override {
        UseTimeZone("UTC0");
        char pattern[] = "/tmp/trelvik-download-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    DeviceLoginInfo Login(int port) {
        DeviceLoginInfo login = LoginFor(port);
        login.messageCallback = &HostMessages::Callback;
        return login;
    }
    // The catalogue's recording that starts at `start`, as the search gives it.
    RecordFileInfo Find(const DeviceLoginInfo& login, uint32_t start) {
        const RecordSearchRequest request = Request(start, start + 1);
        RecordFileInfo entry{};
        EXPECT_EQ(NET_SearchRecordFile(&login, &request, &entry, 1, nullptr, 0), 1);
        return entry;
    }

    // A download request by time range, host time.
    static RecordFileInfo Range(uint32_t start, uint32_t end) {
        RecordFileInfo range{};
        range.startTime = start;
        range.endTime = end;
        return range;
    }
    // Downloads record to path and waits for its last message; false when the download did not
    // start or did not end within kWaitMs. The handle is stopped either way.
    static bool DownloadToTheEnd(const DeviceLoginInfo& login, const RecordFileInfo& record,
                                 const std::string& path, HostMessages& messages) {
        const int32_t handle = NET_DownloadRecordFileStart(&login, &record, path.c_str());
        if (handle <= 0) return false;
        const bool ended = messages.WaitFor({MSG_DOWNLOAD_DONE, MSG_PLAYBACK_LOST}, kWaitMs);
        NET_DownloadRecordFileStop(handle);
        return ended;
    }

    std::string dir_;
};

// Percentages of the progress messages rise and reach 100, and the last message is the end.
void ExpectProgressToTheEnd(const std::vector<HostMessage>& messages) {
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().code, MSG_DOWNLOAD_STARTED);
    EXPECT_EQ(messages.back().code, MSG_DOWNLOAD_DONE);
    EXPECT_EQ(messages.back().percent, 100);
    int last = -1;
    int progress = 0;
    for (const HostMessage& m : messages) {
        if (m.code != MSG_DOWNLOAD_PROGRESS) continue;
        ++progress;
        EXPECT_GT(m.percent, last) << "percentages only rise";
        EXPECT_LE(m.percent, 100);
        last = m.percent;
    }
    EXPECT_GT(progress, 10);
    EXPECT_EQ(last, 100);
    for (const HostMessage& m : messages) EXPECT_NE(m.code, MSG_PLAYBACK_LOST);
}

TEST_F(DownloadTest, ByNameGivesTheWholeRecordingAsMp4) {
    Device device(CommandPortConfig());
    ASSERT_GT(device.port, 0) << device.service->loadError();
    HostMessages messages;
    const DeviceLoginInfo login = Login(device.port);
    RecordFileInfo entry = Find(login, kDay0 + 30);
    ASSERT_STREQ(entry.fileName,
                 ("1_47_" + std::to_string(kDay0 + 30) + "_" + std::to_string(kDay0 + 40)).c_str());
    entry.startTime = entry.endTime = 0;  // by name
    const std::string path = dir_ + "/new/folder/by_name.mp4";
    const int32_t handle = NET_DownloadRecordFileStart(&login, &entry, path.c_str());
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(messages.WaitFor({MSG_DOWNLOAD_DONE, MSG_PLAYBACK_LOST}, kWaitMs));
    NET_DownloadRecordFileStop(handle);
    ExpectProgressToTheEnd(messages.Snapshot());
    for (const HostMessage& m : messages.Snapshot()) EXPECT_EQ(m.handle, handle);

    const ProbedFile file = ProbeFile(path);
    ASSERT_TRUE(file.ok) << path;
    EXPECT_EQ(file.videoFrames, 250) << "10 s at 25 fps";
    EXPECT_NEAR(file.duration, 10.0, 0.2);
    EXPECT_TRUE(file.hasAudio);
}

TEST_F(DownloadTest, ByTimeRangeJoinsTheRecordingsItCovers) {
    Device device(CommandPortConfig());
    HostMessages messages;
    const DeviceLoginInfo login = Login(device.port);
    RecordFileInfo range{};
    range.startTime = kDay0 + 5;  // from 5 s into the first recording to 5 s into the third
    range.endTime = kDay0 + 25;
    const std::string path = dir_ + "/by_time.mp4";
    ASSERT_TRUE(DownloadToTheEnd(login, range, path, messages));
    ExpectProgressToTheEnd(messages.Snapshot());
    const ProbedFile file = ProbeFile(path);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.videoFrames, 500) << "20 s at 25 fps";
    EXPECT_NEAR(file.duration, 20.0, 0.2);
}

// A host in a zone with daylight saving time downloads a summer range in its own time: the
// range reaches the device with the summer bias, whatever the time of year now. (In this
// process, zone set before any thread starts, as the fixed-offset test below: a download starts
// threads, which a forked child of a threaded process cannot do under every checker.)
TEST_F(DownloadTest, ByTimeRangeInADaylightSavingZoneFetchesThatRange) {
    UseTimeZone(kBerlinRules);
    devsim::CommandServiceConfig config = CommandPortConfig();
    config.catalogueStart = kJulyMorning;
    config.catalogueEnd = kJulyMorning + 3600;
    Device device(config);
    HostMessages messages;
    const DeviceLoginInfo login = Login(device.port);
    const RecordFileInfo range =
        Range(HostMomentOfWall(kJulyMorning + 5), HostMomentOfWall(kJulyMorning + 25));
    EXPECT_EQ(range.startTime, kJulyMorning + 5 - 7200) << "summer time: two hours east of UTC";
    const std::string path = dir_ + "/summer.mp4";
    ASSERT_TRUE(DownloadToTheEnd(login, range, path, messages));
    EXPECT_EQ(messages.Codes().back(), MSG_DOWNLOAD_DONE);
    const ProbedFile file = ProbeFile(path);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.videoFrames, 500) << "20 s at 25 fps";
}

// A range of 49.7 days is 59.7 s more than 2^32 ms: the percentage is measured against the
// whole range, so a minute of recordings at its start stays near 0 instead of reaching 100.
TEST_F(DownloadTest, ProgressOfARangeLongerThan32BitsOfMsStaysLow) {
    devsim::CommandServiceConfig config = CommandPortConfig();
    config.catalogueEnd = kDay0 + 60;
    Device device(config);
    HostMessages messages;
    const DeviceLoginInfo login = Login(device.port);
    const RecordFileInfo range = Range(kDay0, kDay0 + 4295027);
    const std::string path = dir_ + "/long_range.mp4";
    ASSERT_TRUE(DownloadToTheEnd(login, range, path, messages));
    const std::vector<HostMessage> all = messages.Snapshot();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().code, MSG_DOWNLOAD_DONE);
    for (const HostMessage& m : all) {
        if (m.code == MSG_DOWNLOAD_PROGRESS) {
            EXPECT_LE(m.percent, 1);
        }
    }
    EXPECT_TRUE(ProbeFile(path).ok);
}

TEST_F(DownloadTest, HostZoneMovesTheRangeTheDeviceIsAskedFor) {
    // A host one hour west of UTC names the device's [5, 25] as [5 + 3600, 25 + 3600].
    UseTimeZone("WST+1");
    Device device(CommandPortConfig());
    HostMessages messages;
    const DeviceLoginInfo login = Login(device.port);
    RecordFileInfo range{};
    range.startTime = kDay0 + 3600 + 5;
    range.endTime = kDay0 + 3600 + 9;
    const std::string path = dir_ + "/zone.mp4";
    ASSERT_TRUE(DownloadToTheEnd(login, range, path, messages));
    EXPECT_EQ(messages.Codes().back(), MSG_DOWNLOAD_DONE);
    EXPECT_EQ(ProbeFile(path).videoFrames, 100);
}

TEST_F(DownloadTest, ConnectionCutMidDownloadLeavesAPlayablePart) {
    devsim::CommandServiceConfig config = CommandPortConfig();
    config.faults.mode = devsim::CommandFault::CloseAfterFrames;
    config.faults.afterFrames = 150;  // video and audio frames: about 3 s of the recording
    Device device(config);
    HostMessages messages;
    const DeviceLoginInfo login = Login(device.port);
    RecordFileInfo entry = Find(login, kDay0);
    entry.startTime = entry.endTime = 0;
    const std::string path = dir_ + "/cut.mp4";
    const int32_t handle = NET_DownloadRecordFileStart(&login, &entry, path.c_str());
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(messages.WaitFor({MSG_PLAYBACK_LOST, MSG_DOWNLOAD_DONE}, kWaitMs));
    EXPECT_EQ(NET_GetClientLastError(handle), NET_ERR_CLOSED);
    NET_DownloadRecordFileStop(handle);
    const std::vector<int32_t> codes = messages.Codes();
    EXPECT_EQ(codes.back(), MSG_PLAYBACK_LOST);
    for (int32_t c : codes) EXPECT_NE(c, MSG_DOWNLOAD_DONE);
    const ProbedFile file = ProbeFile(path);
    ASSERT_TRUE(file.ok) << "the part is a playable file";
    EXPECT_GT(file.videoFrames, 25);
    EXPECT_LT(file.videoFrames, 150);
}

// A file that cannot be created (its folder is a file) ends the download as lost, with the
// reason readable on the handle; no success, no 100 %, no file.
TEST_F(DownloadTest, AFileThatCannotBeCreatedEndsTheDownloadAsLost) {
    Device device(CommandPortConfig());
    HostMessages messages;
    const DeviceLoginInfo login = Login(device.port);
    const std::string blocker = dir_ + "/plain_file";
    ASSERT_EQ(std::system(("touch '" + blocker + "'").c_str()), 0);
    const std::string path = blocker + "/inside.mp4";
    const RecordFileInfo range = Range(kDay0 + 5, kDay0 + 25);
    const int32_t handle =
        NET_DownloadRecordFileStart(&login, &range, path.c_str());
    ASSERT_GT(handle, 0);
    EXPECT_EQ(NET_GetClientLastError(handle), NET_ERR_NONE);
    ASSERT_TRUE(messages.WaitFor({MSG_PLAYBACK_LOST, MSG_DOWNLOAD_DONE}, kWaitMs));
    EXPECT_EQ(NET_GetClientLastError(handle), NET_ERR_FILE);
    EXPECT_STRNE(NET_GetErrorText(NET_ERR_FILE), NET_GetErrorText(-12345));
    NET_DownloadRecordFileStop(handle);
    const std::vector<int32_t> codes = messages.Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), MSG_PLAYBACK_LOST);
    for (const HostMessage& m : messages.Snapshot()) {
        EXPECT_NE(m.code, MSG_DOWNLOAD_DONE);
        EXPECT_NE(m.percent, 100);
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// A device that stops sending mid-download without closing: the download ends as lost (a
// time-out) once three wait times (1 s here) passed without a message.
TEST_F(DownloadTest, ADeviceThatVanishesEndsTheDownloadAsLost) {
    devsim::CommandServiceConfig config = CommandPortConfig();
    config.faults.mode = devsim::CommandFault::StallAfterFrames;
    config.faults.afterFrames = 60;
    config.idleTimeoutMs = 20000;  // the device holds the connection open meanwhile
    Device device(config);
    NET_SetWaitTime(1, 3, 10);
    HostMessages messages;
    const DeviceLoginInfo login = Login(device.port);
    const RecordFileInfo range = Range(kDay0, kDay0 + 20);
    const std::string path = dir_ + "/stalled.mp4";
    const int32_t handle = NET_DownloadRecordFileStart(&login, &range, path.c_str());
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(messages.WaitFor({MSG_PLAYBACK_LOST, MSG_DOWNLOAD_DONE}, kWaitMs));
    EXPECT_EQ(NET_GetClientLastError(handle), NET_ERR_TIMEOUT);
    NET_DownloadRecordFileStop(handle);
    NET_SetWaitTime(5, 3, 10);
    const std::vector<int32_t> codes = messages.Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), MSG_PLAYBACK_LOST);
}

// A download by time of an entry the search gave asks for the searched channel, whatever the
// login's stream value; an entry made by hand names its channel in stream.
TEST_F(DownloadTest, ByTimeOfASearchedEntryAsksForItsChannel) {
    devsim::CommandServiceConfig config = CommandPortConfig();
    config.channels = 4;
    Device device(config);
    DeviceLoginInfo login = Login(device.port);
    login.stream = 0;
    const RecordSearchRequest request = Request(kDay0 + 30, kDay0 + 31, 0, 2);
    RecordFileInfo entry{};
    ASSERT_EQ(NET_SearchRecordFile(&login, &request, &entry, 1, nullptr, 0), 1);
    EXPECT_EQ(entry.stream, 0);
    EXPECT_EQ(entry.searchChannel, 3);
    RecordFileInfo byHand = Range(kDay0 + 30, kDay0 + 31);
    byHand.stream = 1;
    struct Case {
        const char* name;
        RecordFileInfo record;
        uint32_t channelSent;  // channel + 1
    } cases[] = {{"searched on channel 2", entry, 3}, {"by hand, channel 1", byHand, 2}};
    for (const Case& k : cases) {
        trelvik_test::ScriptedPeer peer(trelvik_test::Script()
                                            .Expect(rtsp_access::kCommandHeaderSize + 16)
                                            .Close());
        const DeviceLoginInfo scripted = Login(peer.port());
        const int32_t handle =
            NET_DownloadRecordFileStart(&scripted, &k.record, (dir_ + "/channel.mp4").c_str());
        ASSERT_GT(handle, 0) << k.name;
        ASSERT_TRUE(peer.WaitForFinished(1, 5000)) << k.name;
        NET_DownloadRecordFileStop(handle);
        const std::string sent = peer.Received(0);
        ASSERT_GE(sent.size(), rtsp_access::kCommandHeaderSize + 4) << k.name;
        uint32_t channel = 0;
        std::memcpy(&channel, sent.data() + rtsp_access::kCommandHeaderSize, 4);
        EXPECT_EQ(channel, k.channelSent) << k.name;
    }
}

struct FaultCase {
    const char* name;
    devsim::CommandFault mode;
    uint32_t afterMessages;
    uint32_t afterFrames;
    int32_t last;  // the last message the host gets
};

TEST_F(DownloadTest, EveryDeviceFaultEndsWithItsStatus) {
    const FaultCase cases[] = {
        {"close after frames", devsim::CommandFault::CloseAfterFrames, 0, 40, MSG_PLAYBACK_LOST},
        {"reset after frames", devsim::CommandFault::ResetAfterFrames, 0, 40, MSG_PLAYBACK_LOST},
        {"over-announced frame", devsim::CommandFault::OverAnnounce, 20, 0, MSG_PLAYBACK_LOST},
        {"huge frame length", devsim::CommandFault::HugeLength, 20, 0, MSG_PLAYBACK_LOST},
        {"huge file header length", devsim::CommandFault::HugeLength, 0, 0, MSG_PLAYBACK_LOST},
        {"wrong codes", devsim::CommandFault::WrongCodes, 0, 0, MSG_PLAYBACK_LOST},
        {"trickle", devsim::CommandFault::Trickle, 0, 0, MSG_DOWNLOAD_DONE},
    };
    for (const FaultCase& k : cases) {
        devsim::CommandServiceConfig config = CommandPortConfig();
        config.idleTimeoutMs = 1000;  // a device left without a request closes soon
        config.faults.mode = k.mode;
        config.faults.afterMessages = k.afterMessages;
        config.faults.afterFrames = k.afterFrames;
        config.faults.trickleMs = 0;
        Device device(config);
        HostMessages messages;
        const DeviceLoginInfo login = Login(device.port);
        RecordFileInfo range{};
        range.startTime = kDay0;
        range.endTime = kDay0 + 2;
        const std::string path = dir_ + "/fault.mp4";
        const int32_t handle = NET_DownloadRecordFileStart(&login, &range, path.c_str());
        ASSERT_GT(handle, 0) << k.name;
        EXPECT_TRUE(messages.WaitFor({MSG_PLAYBACK_LOST, MSG_DOWNLOAD_DONE}, kWaitMs)) << k.name;
        NET_DownloadRecordFileStop(handle);
        const std::vector<int32_t> codes = messages.Codes();
        ASSERT_FALSE(codes.empty()) << k.name;
        EXPECT_EQ(codes.back(), k.last) << k.name;
    }
}

// A host that stops the download from inside its own progress message.
std::atomic<int> g_afterStop{0};
std::atomic<int> g_stops{0};
void NET_CALL StopOnFirstProgress(int32_t handle, int32_t code, intptr_t, uint32_t) {
    if (g_stops.load() > 0) {
        g_afterStop.fetch_add(1);
        return;
    }
    if (code == MSG_DOWNLOAD_PROGRESS) {
        g_stops.fetch_add(1);
        NET_DownloadRecordFileStop(handle);
    }
}

TEST_F(DownloadTest, StopFromInsideAMessageEndsTheDownload) {
    Device device(CommandPortConfig());
    DeviceLoginInfo login = LoginFor(device.port);
    login.messageCallback = &StopOnFirstProgress;
    RecordFileInfo range{};
    range.startTime = kDay0;
    range.endTime = kDay0 + 60;
    const std::string path = dir_ + "/stopped.mp4";
    const int32_t handle = NET_DownloadRecordFileStart(&login, &range, path.c_str());
    ASSERT_GT(handle, 0);
    trelvik_test::WaitUntil([] { return g_stops.load() != 0; }, 10000);
    ASSERT_EQ(g_stops.load(), 1);
    // The stop finishes on another thread: the device sees the connection end.
    trelvik_test::WaitUntil([&] { return device.service->activeConnections() == 0; }, 5000);
    EXPECT_EQ(device.service->activeConnections(), 0u) << "the connection was closed";
    EXPECT_EQ(g_afterStop.load(), 0) << "no message after the stop";
    NET_DownloadRecordFileStop(handle);  // already stopped: nothing happens
}

// Speed requests sent from one host thread while another stops the handle: each one either
// reaches the running worker or fails, and none uses a worker the stop freed (ASan, TSan runs).
TEST_F(DownloadTest, ControlsRacingAStopFailCleanly) {
    Device device(CommandPortConfig());
    const DeviceLoginInfo login = Login(device.port);
    const RecordFileInfo range = Range(kDay0, kDay0 + 60);
    for (int round = 0; round < 5; ++round) {
        const std::string path = dir_ + "/raced" + std::to_string(round) + ".mp4";
        const int32_t handle = NET_DownloadRecordFileStart(&login, &range, path.c_str());
        ASSERT_GT(handle, 0);
        std::atomic<bool> sent{false};
        std::atomic<int> failedAfterStop{0};
        std::thread control([&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (std::chrono::steady_clock::now() < end) {
                if (NET_PlayBackSpeed(handle, 1) == 1) {
                    sent = true;
                } else if (sent.load()) {
                    failedAfterStop.fetch_add(1);
                    break;
                }
            }
        });
        const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!sent.load() && std::chrono::steady_clock::now() < started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        NET_DownloadRecordFileStop(handle);
        control.join();
        EXPECT_TRUE(sent.load()) << "round " << round;
        EXPECT_EQ(failedAfterStop.load(), 1) << "controls fail once the handle is stopped";
        EXPECT_EQ(NET_PlayBackSpeed(handle, 1), 0);
    }
}

TEST_F(DownloadTest, StartFailsWithoutADevice) {
    const DeviceLoginInfo login = Login(1);
    RecordFileInfo entry{};
    std::strcpy(entry.fileName, "1_2_3_4");
    EXPECT_EQ(NET_DownloadRecordFileStart(&login, &entry, (dir_ + "/x.mp4").c_str()), -1);
    EXPECT_EQ(NET_DownloadRecordFileStart(nullptr, &entry, "x.mp4"), -1);
    EXPECT_EQ(NET_DownloadRecordFileStart(&login, nullptr, "x.mp4"), -1);
    NET_DownloadRecordFileStop(0);
    NET_DownloadRecordFileStop(-1);
    NET_DownloadRecordFileStop(12345);
}

}  // namespace
}  // namespace playback_test
