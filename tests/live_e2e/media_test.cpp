// The host's requests on a live handle against the simulated device: local recordings asked for
// before the first success, before the first measurement and after it, and going on across a
// reconnection; snapshots into new folders; the measured bit and frame rates; the stream's
// parameters; image parameters; alarms.
#include <atomic>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr milliseconds kConnectWait{6000};
constexpr milliseconds kReconnectWait{8000};  // pause 0 + 3 s, then the connection
constexpr milliseconds kMeasureWait{10000};   // first figures about 6 s after the display
constexpr milliseconds kUnmeasured{5000};     // figures stay 0/0 at least this long
constexpr milliseconds kRecordLength{1500};   // recorded after the recording started
constexpr int32_t kRecordStarted = 260;       // the player's "recording started" message
constexpr int kClipSeconds640 = 10;           // h264_640x360.h264

// The frame rate the handle has measured so far (0 before its first measurement).
int32_t MeasuredFps(int32_t handle) {
    int32_t kbps = 0, fps = 0;
    NET_GetBitStreamInfo(handle, &kbps, &fps);
    return fps;
}

// ffprobe reads the file as `codec` with frames; without ffprobe only the file is checked.
void ExpectPlayable(const std::string& path, const std::string& codec) {
    ASSERT_TRUE(FileExists(path)) << path;
    EXPECT_GT(FileSize(path), 1000u) << path;
    if (!HaveFfprobe()) {
        std::cout << "ffprobe missing: " << path << " not probed\n";
        return;
    }
    const std::string probe = ProbeVideo(path);
    const std::size_t comma = probe.find(',');
    ASSERT_NE(comma, std::string::npos) << "ffprobe: '" << probe << "'";
    EXPECT_EQ(probe.substr(0, comma), codec);
    EXPECT_GT(std::atoi(probe.c_str() + comma + 1), 10) << "frames: " << probe;
    // The recording begins at a key frame (the player is fed from one on).
    const std::string first = ProbeEntries(path, "frame=key_frame", "-read_intervals %+#1");
    EXPECT_EQ(first.substr(0, first.find(',')), "1") << path << ": " << first;
}

devsim::Faults RefusedDescribe() {
    devsim::Faults f;
    f.describeStatus = 503;
    return f;
}

using MediaE2E = LiveE2E;

// Asked before any display exists: kept (1), handed to the first display, which starts it with
// the frame rate of the stream description at the first key frame, long before its first
// measurement (some 6 s after the connection).
TEST_F(MediaE2E, RecordingAskedBeforeTheFirstSuccess) {
    TempDir dir;
    devsim::DeviceConfig config = BaseConfig();
    config.faults = RefusedDescribe();
    ASSERT_TRUE(StartDevice(config));
    const int32_t handle = Start(LoginFor(*device_, 0));
    ASSERT_GT(handle, 0);
    const std::string path = dir.path() + "/rec/before.mp4";
    EXPECT_EQ(NET_ClientStartRecord(handle, path.c_str(), NET_RECORD_MP4), 1);
    EXPECT_TRUE(IsDirectory(dir.path() + "/rec"));
    device_->setFaults(devsim::Faults{});
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, kReconnectWait));
    ASSERT_TRUE(WaitForCode(kRecordStarted, 1, kMeasureWait));
    EXPECT_EQ(MeasuredFps(handle), 0) << "started only at the first measurement";
    std::this_thread::sleep_for(kRecordLength);
    EXPECT_EQ(NET_ClientStopRecord(handle), 1);
    ExpectPlayable(path, "h264");
}

struct CodecCase {
    const char* name;
    int selector;
    const char* probeName;
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class RecordBeforeMeasurement : public LiveE2E, public ::testing::WithParamInterface<CodecCase> {};

// Asked while the display has measured no frame rate yet: accepted (1), and started with the
// frame rate of the stream description at the next key frame, before the first measurement.
TEST_P(RecordBeforeMeasurement, ReturnsOneAndStartsAtTheNextKeyFrame) {
    TempDir dir;
    ASSERT_TRUE(StartDevice());
    const int32_t handle = Start(LoginFor(*device_, GetParam().selector));
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, kConnectWait));
    const std::string path = dir.path() + "/pending.mp4";
    EXPECT_EQ(NET_ClientStartRecord(handle, path.c_str(), NET_RECORD_MP4), 1);
    ASSERT_TRUE(WaitForCode(kRecordStarted, 1, kMeasureWait));
    EXPECT_EQ(MeasuredFps(handle), 0) << "started only at the first measurement";
    std::this_thread::sleep_for(kRecordLength);
    EXPECT_EQ(NET_ClientStopRecord(handle), 1);
    ExpectPlayable(path, GetParam().probeName);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RecordBeforeMeasurement,
                         ::testing::Values(CodecCase{"h264", 0, "h264"},
                                           CodecCase{"h265", 10, "hevc"}),
                         [](const ::testing::TestParamInfo<CodecCase>& info) {
                             return std::string(info.param.name);
                         });

// 0/0 until the first measurement, then the clip's rates; a recording asked after that starts
// at once (1).
TEST_F(MediaE2E, BitStreamInfoThenRecordingAfterTheMeasurement) {
    TempDir dir;
    const uint64_t clipBytes = FileSize(ClipPath("h264_640x360.h264"));
    ASSERT_GT(clipBytes, 100000u);
    ASSERT_TRUE(StartDevice());
    const int32_t handle = Start(LoginFor(*device_, 1));
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, kConnectWait));
    const Clock::time_point linked = Clock::now();
    int32_t kbps = -1, fps = -1;
    while (Clock::now() - linked < kUnmeasured) {
        ASSERT_EQ(NET_GetBitStreamInfo(handle, &kbps, &fps), 1);
        ASSERT_EQ(kbps, 0) << "after " << (Clock::now() - linked).count() << " ns";
        ASSERT_EQ(fps, 0);
        std::this_thread::sleep_for(milliseconds(100));
    }
    ASSERT_TRUE(HostEvents::Get().WaitFor(
        [&] { return NET_GetBitStreamInfo(handle, &kbps, &fps) == 1 && fps > 0; }, kMeasureWait));
    // The clip: 25 fps, its video bytes over its length in Kibit/s (about 785).
    const auto clipKbps = static_cast<int32_t>(clipBytes * 8 / 1024 / kClipSeconds640);
    EXPECT_GE(fps, 23);
    EXPECT_LE(fps, 26);
    EXPECT_GE(kbps, clipKbps / 2);
    EXPECT_LE(kbps, clipKbps * 3 / 2);

    const std::string path = dir.path() + "/after.mp4";
    EXPECT_EQ(NET_ClientStartRecord(handle, path.c_str(), NET_RECORD_MP4), 1);
    ASSERT_TRUE(WaitForCode(kRecordStarted, 1, milliseconds(3000)));
    std::this_thread::sleep_for(kRecordLength);
    EXPECT_EQ(NET_ClientStopRecord(handle), 1);
    ExpectPlayable(path, "h264");
}

// The device drops the connection while a recording runs: the recording goes on after the
// reconnection in a second file next to the first, the host is told its path, and both files
// are complete and playable.
TEST_F(MediaE2E, RecordingGoesOnInANewFileAfterAReconnection) {
    TempDir dir;
    ASSERT_TRUE(StartDevice());
    ClearFaultsAtReconnection(*device_);
    const int32_t handle = Start(LoginFor(*device_, 0));
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, kConnectWait));
    const std::string path = dir.path() + "/rec/live.mp4";
    EXPECT_EQ(NET_ClientStartRecord(handle, path.c_str(), NET_RECORD_MP4), 1);
    ASSERT_TRUE(WaitForCode(kRecordStarted, 1, kMeasureWait));
    std::this_thread::sleep_for(kRecordLength);

    devsim::Faults drop;
    drop.closeAfterFrames = 0;  // at the next frame
    device_->setFaults(drop);
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 2, kReconnectWait + kConnectWait));
    ASSERT_TRUE(WaitForCode(MSG_RECORD_NEXT_FILE, 1, kConnectWait));
    ASSERT_TRUE(WaitForCode(kRecordStarted, 2, kConnectWait));
    std::this_thread::sleep_for(kRecordLength);
    EXPECT_EQ(NET_ClientStopRecord(handle), 1);

    const std::string second = dir.path() + "/rec/live-2.mp4";
    for (const Message& m : HostEvents::Get().Messages()) {
        if (m.code != MSG_RECORD_NEXT_FILE) continue;
        EXPECT_EQ(m.handle, handle);
        EXPECT_EQ(m.path, second);
        EXPECT_EQ(m.user, kUserValue);
    }
    EXPECT_EQ(HostEvents::Get().CountCode(MSG_RECORD_NEXT_FILE), 1);
    ExpectPlayable(path, "h264");
    ExpectPlayable(second, "h264");
}

TEST_F(MediaE2E, SnapshotOfAStreamNothingDecodesCreatesItsFoldersAndWritesAJpeg) {
    TempDir dir;
    ASSERT_TRUE(StartDevice());
    const DeviceLoginInfo login = LoginFor(*device_, 0);
    const int32_t talk = NET_TalkGetHandle(&login);
    ASSERT_GT(talk, 0);
    EXPECT_EQ(NET_ClientCapturePicture(talk, (dir.path() + "/none/shot.jpg").c_str(), 0), 0);
    EXPECT_FALSE(IsDirectory(dir.path() + "/none")) << "no display: nothing is made";
    NET_ClientStop(talk);

    const int32_t handle = Start(login);
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, kConnectWait));
    ASSERT_TRUE(HostEvents::Get().WaitFor([] { return HostEvents::Get().VideoCallCount() > 0; },
                                          kConnectWait));
    // Nothing decodes this stream (no window, no decode callback): the snapshot is kept and
    // written from the first picture decoded after it, from the next key frame.
    const std::string path = dir.path() + "/one/two/shot.jpg";
    ASSERT_EQ(NET_ClientCapturePicture(handle, path.c_str(), 0), 1);
    EXPECT_TRUE(IsDirectory(dir.path() + "/one"));
    EXPECT_TRUE(IsDirectory(dir.path() + "/one/two"));
    ASSERT_TRUE(WaitForCode(MSG_SNAPSHOT_OK, 1, milliseconds(5000))) << "within a GOP";
    const std::vector<uint8_t> jpeg = ReadFile(path);
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xff);
    EXPECT_EQ(jpeg[1], 0xd8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xff);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xd9);
    if (HaveFfprobe()) {
        EXPECT_EQ(ProbeEntries(path, "stream=width,height"), "640,360");
    }
    int ok = 0;
    for (const Message& m : HostEvents::Get().Messages()) {
        if (m.code != MSG_SNAPSHOT_OK) continue;
        ++ok;
        EXPECT_EQ(m.handle, handle);
        EXPECT_EQ(m.path, path);
    }
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(HostEvents::Get().CountCode(MSG_SNAPSHOT_FAILED), 0);
}

struct ParamCase {
    const char* name;
    devsim::VideoCodec video;
    const char* videoFile;
    devsim::AudioCodec audio;
    const char* audioFile;
    uint8_t videoCode;
    uint8_t audioCode;
};

void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name; }

class ClientParams : public LiveE2E, public ::testing::WithParamInterface<ParamCase> {};

std::atomic<int32_t> g_decodedWidth{0};
std::atomic<int32_t> g_decodedHeight{0};

void NET_CALL OnDecoded(int32_t, int32_t, const uint8_t*, int32_t, int32_t width, int32_t height,
                        int32_t type, uint32_t) {
    if (type != 0) return;  // pictures only
    g_decodedHeight.store(height);
    g_decodedWidth.store(width);  // last: the test waits on it, then reads both
}

// The device announces 704x576 (encoding answer and SDP) for a 640x360 clip: before a picture is
// decoded the parameters carry the encoder's size, afterwards the player's.
TEST_P(ClientParams, EncoderSizeThenPictureSizeAndCodecCodes) {
    const ParamCase& c = GetParam();
    constexpr int kSelector = 30;
    devsim::StreamConfig stream;
    stream.selector = kSelector;
    stream.videoFile = c.videoFile;
    stream.videoCodec = c.video;
    stream.width = 704;
    stream.height = 576;
    stream.bitrateKbps = 1234;
    stream.audioCodec = c.audio;
    stream.audioFile = c.audioFile;
    devsim::DeviceConfig config = BaseConfig();
    config.streams.push_back(stream);
    config.faults = RefusedDescribe();
    ASSERT_TRUE(StartDevice(config));
    const int32_t handle = Start(LoginFor(*device_, kSelector));
    ASSERT_GT(handle, 0);

    ClientParam param{};
    ASSERT_EQ(NET_GetClientParam(handle, &param), 1);
    EXPECT_EQ(param.width, 704);
    EXPECT_EQ(param.height, 576);
    EXPECT_EQ(param.frameRate, 25);
    EXPECT_EQ(param.videoCodec, 0) << "no stream described yet";

    g_decodedWidth.store(0);
    g_decodedHeight.store(0);
    NET_SetDecodeCallback(handle, OnDecoded, 7);
    device_->setFaults(devsim::Faults{});
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, kReconnectWait));
    ASSERT_TRUE(HostEvents::Get().WaitFor([] { return g_decodedWidth.load() > 0; }, kConnectWait));
    EXPECT_EQ(g_decodedWidth.load(), 640);
    EXPECT_EQ(g_decodedHeight.load(), 360);
    ASSERT_EQ(NET_GetClientParam(handle, &param), 1);
    EXPECT_EQ(param.width, 640);
    EXPECT_EQ(param.height, 360);
    EXPECT_EQ(param.frameRate, 25);
    EXPECT_EQ(param.videoCodec, c.videoCode);
    EXPECT_EQ(param.audioCodec, c.audioCode);
    EXPECT_EQ(param.videoInfo4, 1234);
    EXPECT_EQ(NET_GetClientParam(handle, nullptr), 0);
    EXPECT_EQ(NET_GetClientParam(-1, &param), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ClientParams,
    ::testing::Values(ParamCase{"h264_alaw", devsim::VideoCodec::H264, "h264_640x360.h264",
                                devsim::AudioCodec::Pcma, "alaw_8k.raw", 96, 1},
                      ParamCase{"h265_aac", devsim::VideoCodec::H265, "h265_640x360.h265",
                                devsim::AudioCodec::Aac, "aac_16k.adts", 150, 34}),
    [](const ::testing::TestParamInfo<ParamCase>& info) { return std::string(info.param.name); });

struct AudioCase {
    const char* name;
    int selector;
    int32_t sampleRate;
};

void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

class DecodedAudio : public LiveE2E, public ::testing::WithParamInterface<AudioCase> {};

std::atomic<int> g_pcmCalls{0};
std::atomic<int> g_pcmNonSilent{0};
std::atomic<int32_t> g_pcmRate{0};

void NET_CALL OnDecodedAudio(int32_t, int32_t, const uint8_t* data, int32_t size, int32_t width,
                             int32_t, int32_t type, uint32_t) {
    if (type != 1 || data == nullptr || size <= 0) return;  // PCM only
    g_pcmRate.store(width);
    g_pcmCalls.fetch_add(1);
    for (int32_t i = 0; i < size; ++i) {
        if (data[i] != 0) {
            g_pcmNonSilent.fetch_add(1);
            break;
        }
    }
}

// The stream's sound reaches the decode callback as PCM at the stream's rate, for each of the
// devices' audio codecs.
TEST_P(DecodedAudio, PcmOfTheStreamsToneReachesTheDecodeCallback) {
    ASSERT_TRUE(StartDevice());
    g_pcmCalls.store(0);
    g_pcmNonSilent.store(0);
    const int32_t handle = Start(LoginFor(*device_, GetParam().selector));
    ASSERT_GT(handle, 0);
    NET_SetDecodeCallback(handle, OnDecodedAudio, 0);
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, kConnectWait));
    ASSERT_TRUE(HostEvents::Get().WaitFor([] { return HostEvents::Get().StreamCallCount() > 100; },
                                          kConnectWait));
    EXPECT_TRUE(
        HostEvents::Get().WaitFor([] { return g_pcmNonSilent.load() >= 10; }, milliseconds(3000)))
        << g_pcmCalls.load() << " PCM calls, " << g_pcmNonSilent.load() << " with sound";
    EXPECT_EQ(g_pcmRate.load(), GetParam().sampleRate);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecodedAudio,
                         ::testing::Values(AudioCase{"alaw", 0, 8000}, AudioCase{"mulaw", 10, 8000},
                                           AudioCase{"aac_16k", 20, 16000}),
                         [](const ::testing::TestParamInfo<AudioCase>& info) {
                             return std::string(info.param.name);
                         });

// Image parameters reach the device (low 8 bits of each value) while the worker polls the alarm
// state on the same control connection every few milliseconds.
TEST_F(MediaE2E, ImageParametersReachTheDeviceWhileAlarmsArePolled) {
    NET_SetAlarm(1, 5);
    ASSERT_TRUE(StartDevice());
    const int32_t handle = Start(LoginFor(*device_, 1));
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, kConnectWait));
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(NET_ClientSetVideoParam(handle, 10 + i, 20, 300, 40, 0), 1) << "round " << i;
        const devsim::ImageParams stored = device_->imageParams();
        EXPECT_EQ(stored.brightness, 10 + i);
        EXPECT_EQ(stored.contrast, 20);
        EXPECT_EQ(stored.saturation, 300 & 0xff);
        EXPECT_EQ(stored.sharpness, 40);
    }
    EXPECT_EQ(NET_ClientSetVideoParam(handle, 1, 2, 3, 4, 1), 1);
    EXPECT_TRUE(device_->imageParams() == devsim::ImageParams{}) << "defaults restored";

    char b = 'x', c = 'x', s = 'x', h = 'x';
    EXPECT_EQ(NET_ClientGetVideoParam(handle, &b, &c, &s, &h), 1);
    EXPECT_EQ(std::string({b, c, s, h}), "xxxx") << "nothing fills the table from the device";

    devsim::Faults refused;
    refused.http.refuse = devsim::RefuseMode::CloseOnAccept;
    device_->setFaults(refused);
    EXPECT_EQ(NET_ClientSetVideoParam(handle, 50, 50, 50, 50, 0), 0);
    EXPECT_EQ(NET_ClientSetVideoParam(-1, 50, 50, 50, 50, 0), 0);
}

// MSG_ALARM while the device reports an alarm and polling is on; none while polling is off,
// none while the device has no alarm.
TEST_F(MediaE2E, AlarmsReportedOnlyWhilePollingIsOn) {
    constexpr int32_t kIntervalMs = 100;
    constexpr milliseconds kSettle{700};  // a poll in flight ends
    constexpr milliseconds kQuiet{1200};  // more than two polls at the least gap (500 ms)
    devsim::DeviceConfig config = BaseConfig();
    config.alarm = true;
    ASSERT_TRUE(StartDevice(config));
    const int32_t handle = Start(LoginFor(*device_, 1));
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, kConnectWait));
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(HostEvents::Get().CountCode(MSG_ALARM), 0) << "polling is off";

    NET_SetAlarm(1, kIntervalMs);
    ASSERT_TRUE(WaitForCode(MSG_ALARM, 2, milliseconds(3000)));
    for (const Message& m : HostEvents::Get().Messages()) {
        if (m.code != MSG_ALARM) continue;
        EXPECT_EQ(m.handle, handle);
        EXPECT_EQ(m.parameter, 0);
        EXPECT_EQ(m.user, kUserValue);
    }

    NET_SetAlarm(0, kIntervalMs);
    std::this_thread::sleep_for(kSettle);
    int before = HostEvents::Get().CountCode(MSG_ALARM);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(HostEvents::Get().CountCode(MSG_ALARM), before) << "polling switched off";

    device_->setAlarm(false);
    NET_SetAlarm(1, kIntervalMs);
    std::this_thread::sleep_for(kSettle);
    before = HostEvents::Get().CountCode(MSG_ALARM);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(HostEvents::Get().CountCode(MSG_ALARM), before) << "the device has no alarm";

    device_->setAlarm(true);
    EXPECT_TRUE(WaitForCode(MSG_ALARM, before + 1, milliseconds(3000)));
}

}  // namespace
}  // namespace e2e
