// OrvRtspClient against the device simulator: H.264 + A-law and H.265 + mu-law streams, over
// TCP and UDP, scrambled and not. The frames received must equal the clip's NAL units and the
// clip's audio bytes, in order.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client_recorder.h"
#include "devsim/device.h"
#include "live/orv_rtsp_client.h"
#include "rtsp/loop_pool.h"
#include "log_capture.h"
#include "platform/settings.h"
#include "support/clip_files.h"

namespace {

using live_test::ClientRecorder;
using live_test::ReceivedFrame;

// Upper limit for one wait; the waits depend on conditions and can end earlier.
constexpr int kWaitMs = 8000;
constexpr std::size_t kVideoUnits = 40;   // the first key frame and the frames after it
constexpr std::size_t kAudioFrames = 10;  // 200 ms

using trelvik_test::ReadFile;
using trelvik_test::SplitAnnexB;

struct Case {
    const char* name;
    int selector;
    const char* videoClip;
    const char* audioClip;
    int videoCode;
    int audioCode;
    int transport;
    bool scrambled;
    devsim::AuthMode auth = devsim::AuthMode::Digest;
    int ssrcChangeAfterFrames = -1;
    bool splitInterleaved = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ClientDevsimTest : public ::testing::TestWithParam<Case> {};

TEST_P(ClientDevsimTest, FramesEqualTheClip) {
    const Case& c = GetParam();
    platform::GlobalSettings().ResetToDefaults();
    devsim::DeviceConfig config;
    config.mediaDir = TRELVIK_CLIP_DIR;
    config.streamKeyEnabled = c.scrambled;
    config.enableCommandPort = false;
    config.rtspAuth = c.auth;
    config.faults.ssrcChangeAfterFrames = c.ssrcChangeAfterFrames;
    config.faults.splitInterleaved = c.splitInterleaved;
    devsim::Device device(config);
    std::string error;
    ASSERT_TRUE(device.start(&error)) << error;

    ClientRecorder recorder;
    auto client = rtsp_access::OrvRtspClient::Create(device.rtspUrl(c.selector));
    ASSERT_TRUE(client);
    int32_t video = 0, audio = 0, fps = 0, fourth = 0, width = 0, height = 0;
    recorder.OnStatus([&](int result) {
        if (result == 0)
            client->GetMediaInformation(&video, &audio, &fps, &fourth, &width, &height);
    });
    client->Configure(config.user, config.password, c.transport, &recorder, &ClientRecorder::Frame,
                      &ClientRecorder::Status);
    ASSERT_EQ(client->Start(), 0);

    auto enough = [](const std::vector<ReceivedFrame>& frames) {
        std::size_t v = 0, a = 0;
        for (const ReceivedFrame& f : frames) (f.kind == 0 ? v : a)++;
        return v >= kVideoUnits && a >= kAudioFrames;
    };
    const bool received = recorder.WaitForFrames(enough, kWaitMs);
    client->Stop();
    ASSERT_TRUE(received) << recorder.Frames().size() << " frames";
    EXPECT_EQ(recorder.Statuses(), std::vector<int>{0});

    const auto clipUnits = SplitAnnexB(ReadFile(std::string(TRELVIK_CLIP_DIR) + "/" + c.videoClip));
    const auto clipAudio = ReadFile(std::string(TRELVIK_CLIP_DIR) + "/" + c.audioClip);
    ASSERT_GE(clipUnits.size(), kVideoUnits);
    std::size_t v = 0;
    std::vector<uint8_t> audioBytes;
    for (const ReceivedFrame& f : recorder.Frames()) {
        if (f.kind == 0) {
            ASSERT_LT(v, clipUnits.size());
            EXPECT_EQ(f.payloadType, 96);
            ASSERT_EQ(f.data, clipUnits[v]) << "NAL unit " << v;
            ++v;
        } else {
            EXPECT_EQ(f.kind, 1);
            audioBytes.insert(audioBytes.end(), f.data.begin(), f.data.end());
        }
    }
    ASSERT_LE(audioBytes.size(), clipAudio.size());
    EXPECT_TRUE(std::equal(audioBytes.begin(), audioBytes.end(), clipAudio.begin()));

    EXPECT_EQ(video, c.videoCode);
    EXPECT_EQ(audio, c.audioCode);
    EXPECT_EQ(fps, 25);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 360);
    client->Close();
}

TEST(ClientDevsim, WrongPasswordReportsOneFailure) {
    platform::GlobalSettings().ResetToDefaults();
    devsim::DeviceConfig config;
    config.mediaDir = TRELVIK_CLIP_DIR;
    config.enableCommandPort = false;
    devsim::Device device(config);
    std::string error;
    ASSERT_TRUE(device.start(&error)) << error;
    ClientRecorder recorder;
    auto client = rtsp_access::OrvRtspClient::Create(device.rtspUrl(0));
    client->Configure(config.user, "wrong", 1, &recorder, &ClientRecorder::Frame,
                      &ClientRecorder::Status);
    // Start succeeds even though the password is wrong: the refusal comes later, through the
    // status callback.
    ASSERT_EQ(client->Start(), 0);
    ASSERT_TRUE(recorder.WaitForStatuses(1, kWaitMs));
    // Waits 300 ms for a second report that must not come, so this step costs its full time when
    // the test passes.
    EXPECT_FALSE(recorder.WaitForStatuses(2, 300));
    client->Stop();
    EXPECT_EQ(recorder.Statuses(), std::vector<int>{-1});
    EXPECT_TRUE(recorder.Frames().empty());
}

TEST(ClientDevsim, SessionLogsNeitherPasswordNorKey) {
    platform::GlobalSettings().ResetToDefaults();
    devsim::DeviceConfig config;
    config.mediaDir = TRELVIK_CLIP_DIR;
    config.enableCommandPort = false;
    // Basic authentication carries the password itself, merely base64-encoded, in the request,
    // whereas Digest sends a hash.
    config.rtspAuth = devsim::AuthMode::Basic;
    devsim::Device device(config);
    std::string error;
    ASSERT_TRUE(device.start(&error)) << error;
    live_test::LogCapture log;  // every level
    ClientRecorder recorder;
    auto client = rtsp_access::OrvRtspClient::Create(device.rtspUrl(0));
    client->Configure(config.user, config.password, 1, &recorder, &ClientRecorder::Frame,
                      &ClientRecorder::Status);
    ASSERT_EQ(client->Start(), 0);
    ASSERT_TRUE(recorder.WaitForFrames([](const auto& f) { return f.size() >= 10; }, kWaitMs));
    client->Stop();
    const std::vector<uint8_t> key = device.streamKey();
    // An empty key would be found at position 0 of any line and make the search below meaningless.
    ASSERT_FALSE(key.empty());
    // The key is searched for as raw bytes here and, in the loop, also in the text form the device
    // gives for it.
    const std::string keyBytes(key.begin(), key.end());
    const auto lines = log.Lines();
    // Without captured lines the loop would pass with nothing checked.
    EXPECT_GE(lines.size(), 3u);  // the first line of every place that wrote, at least
    for (const std::string& line : lines) {
        ASSERT_EQ(line.find(config.password), std::string::npos) << line;
        ASSERT_EQ(line.find(keyBytes), std::string::npos) << line;
        ASSERT_EQ(line.find(device.streamKeyValue()), std::string::npos) << line;
    }
}

// Fifty clients of the simulator on a pool of two loops, half over TCP and half over UDP: every
// one gets video and audio frames, and the loops carry them all.
TEST(ClientDevsim, FiftyClientsOnTwoLoopsAllGetFrames) {
    platform::GlobalSettings().ResetToDefaults();
    devsim::DeviceConfig config;
    config.mediaDir = TRELVIK_CLIP_DIR;
    config.enableCommandPort = false;
    devsim::Device device(config);
    std::string error;
    ASSERT_TRUE(device.start(&error)) << error;
    constexpr int kClients = 50;
    rtsp::LoopPool pool(2);
    std::vector<std::unique_ptr<ClientRecorder>> recorders;
    std::vector<std::unique_ptr<rtsp_access::OrvRtspClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        recorders.push_back(std::make_unique<ClientRecorder>());
        clients.push_back(rtsp_access::OrvRtspClient::Create(device.rtspUrl(0), pool));
        ASSERT_TRUE(clients.back());
        clients.back()->Configure(config.user, config.password, i % 2, recorders.back().get(),
                                  &ClientRecorder::Frame, &ClientRecorder::Status);
        ASSERT_EQ(clients.back()->Start(), 0);
    }
    EXPECT_EQ(pool.loads(), (std::vector<size_t>{kClients / 2, kClients / 2}));
    auto enough = [](const std::vector<ReceivedFrame>& frames) {
        std::size_t v = 0, a = 0;
        for (const ReceivedFrame& f : frames) (f.kind == 0 ? v : a)++;
        return v >= 10 && a >= 5;
    };
    for (int i = 0; i < kClients; ++i)
        EXPECT_TRUE(recorders[i]->WaitForFrames(enough, kWaitMs)) << "client " << i;
    for (auto& client : clients) client->Stop();
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(recorders[i]->Statuses(), std::vector<int>{0}) << "client " << i;
    clients.clear();
    EXPECT_TRUE(pool.join());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ClientDevsimTest,
    ::testing::Values(
        Case{"H264TcpScrambled", 0, "h264_640x360.h264", "alaw_8k.raw", 96, 1, 1, true},
        Case{"H264TcpPlain", 0, "h264_640x360.h264", "alaw_8k.raw", 96, 1, 1, false},
        Case{"H264UdpScrambled", 0, "h264_640x360.h264", "alaw_8k.raw", 96, 1, 0, true},
        Case{"H264UdpPlain", 0, "h264_640x360.h264", "alaw_8k.raw", 96, 1, 0, false},
        Case{"H265TcpScrambled", 10, "h265_640x360.h265", "mulaw_8k.raw", 150, 2, 1, true},
        Case{"H265TcpPlain", 10, "h265_640x360.h265", "mulaw_8k.raw", 150, 2, 1, false},
        Case{"H265UdpScrambled", 10, "h265_640x360.h265", "mulaw_8k.raw", 150, 2, 0, true},
        Case{"H265UdpPlain", 10, "h265_640x360.h265", "mulaw_8k.raw", 150, 2, 0, false},
        Case{"H264TcpBasicAuth", 0, "h264_640x360.h264", "alaw_8k.raw", 96, 1, 1, true,
             devsim::AuthMode::Basic},
        Case{"H265UdpNoAuth", 10, "h265_640x360.h265", "mulaw_8k.raw", 150, 2, 0, true,
             devsim::AuthMode::None},
        // New SSRCs mid-stream: the descrambler no longer finds its learned source and
        // descrambles each packet as given.
        Case{"H264TcpSsrcChange", 0, "h264_640x360.h264", "alaw_8k.raw", 96, 1, 1, true,
             devsim::AuthMode::Digest, 5},
        Case{"H265UdpSsrcChange", 10, "h265_640x360.h265", "mulaw_8k.raw", 150, 2, 0, true,
             devsim::AuthMode::Digest, 5},
        // Each "$" header and its packet written apart, with Nagle's algorithm on: the reader
        // gets headers and packets in pieces of any size.
        Case{"H264TcpSplitWrites", 0, "h264_640x360.h264", "alaw_8k.raw", 96, 1, 1, true,
             devsim::AuthMode::Digest, -1, true},
        Case{"H265TcpSplitWrites", 10, "h265_640x360.h265", "mulaw_8k.raw", 150, 2, 1, false,
             devsim::AuthMode::Digest, -1, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
