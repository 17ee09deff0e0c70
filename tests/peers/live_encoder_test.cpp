// A live handle on GStreamer's RTSP server with live encoders shaped as cameras send them (4
// slices a picture, delimiters with B-frames, a rate that changes while it runs, H.265 slices):
// the StreamCallback gets one call per picture with its presentation time, the shown frame rate
// is the picture rate, and a recording of N seconds plays N seconds at the encoder's rate, read
// back by ffprobe. A snapshot or a recording asked mid-stream of a handle that decodes nothing
// (after the first group of pictures, open GOPs of H.265 and B-frames of H.264 included) starts
// at the next key picture: the snapshot comes within about a group of pictures, the recording
// opens with a key picture, every picture of it decodes, and it lasts as long as it was fed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/wait_until.h"
#include "trelvik/netsdk.h"

namespace {

const std::string kScript = TRELVIK_PEER_SCRIPT;
constexpr int kServerStartMs = 10000;
constexpr int kRecordSeconds = 7;  // past the first frame-rate measurement (about 6 s)

// The port the GStreamer server prints once it listens; 0 when it did not start in time.
long ServerPort(trelvik_test::ChildProcess& server) {
    std::string line;
    if (!server.ReadLine(kServerStartMs, &line)) return 0;
    return std::strtol(line.c_str(), nullptr, 10);
}

struct Seen {
    std::mutex mutex;
    bool h265 = false;
    long pictures = 0;       // video calls
    long badPictures = 0;    // video calls that did not hold exactly one picture
    long audio = 0;
    long timeless = 0;       // frames without a presentation time
    uint64_t firstUs = 0;    // presentation times of the first and last picture
    uint64_t lastUs = 0;
};
Seen g_seen;

// First slices of a picture in an Annex B access unit (first_mb_in_slice 0 /
// first_slice_segment_in_pic_flag).
int PicturesIn(const uint8_t* data, int32_t length, bool h265) {
    int pictures = 0;
    for (int32_t i = 0; i + 4 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const uint8_t* nal = data + i + 3;
        const int32_t left = length - i - 3;
        if (!h265) {
            const int type = nal[0] & 0x1F;
            if (type >= 1 && type <= 5 && left > 1 && (nal[1] & 0x80)) ++pictures;
        } else {
            const int type = (nal[0] >> 1) & 0x3F;
            if (type <= 31 && left > 2 && (nal[2] & 0x80)) ++pictures;
        }
    }
    return pictures;
}

void NET_CALL OnStream(int32_t, const uint8_t* data, int32_t length, const void* info24,
                       uint32_t) {
    StreamInfoBlock info;
    std::memcpy(&info, info24, sizeof info);
    const uint64_t time = info.timeUsLow | (static_cast<uint64_t>(info.timeUsHigh) << 32);
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    if (info.kind == 0) {
        ++g_seen.pictures;
        if (PicturesIn(data, length, g_seen.h265) != 1) ++g_seen.badPictures;
        if (time == 0) ++g_seen.timeless;
        if (g_seen.firstUs == 0) g_seen.firstUs = time;
        if (time > g_seen.lastUs) g_seen.lastUs = time;
    } else if (info.kind == 1) {
        ++g_seen.audio;
        if (time == 0) ++g_seen.timeless;
    }
}

// ffprobe's entries of each stream ("video"/"audio" by codec_type) and the format duration.
std::map<std::string, std::map<std::string, std::string>> Probe(const std::string& path) {
    std::map<std::string, std::map<std::string, std::string>> out;
    const std::string command =
        "ffprobe -v error -count_packets -show_entries "
        "stream=codec_type,codec_name,nb_read_packets,start_time,has_b_frames:format=duration "
        "-of default=nw=0 '" +
        path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    std::istringstream lines(text);
    std::string line;
    std::map<std::string, std::string> current;
    std::string section;
    while (std::getline(lines, line)) {
        if (line == "[/STREAM]") {
            out[current["codec_type"]] = current;
            current.clear();
        } else if (line == "[/FORMAT]") {
            out["format"] = current;
            current.clear();
        } else if (line.find('=') != std::string::npos) {
            current[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
    }
    return out;
}

double Number(const std::map<std::string, std::string>& entries, const char* key) {
    auto it = entries.find(key);
    return it == entries.end() ? -1.0 : std::atof(it->second.c_str());
}

struct EncoderCase {
    const char* name;
    const char* source;  // gst_rtsp_server.py --live SOURCE
    bool h265;
    bool audio;          // G.711 A-law along
    const char* file;    // recording's extension
    double minRate;      // pictures a second the encoder sends
    double maxRate;
    bool bframes;
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

class LiveEncoder : public testing::TestWithParam<EncoderCase> {};

// Whether GStreamer has the element (the encoders come with its plugin packages).
bool HaveElement(const std::string& name) {
    int status = -1;
    trelvik_test::CommandOutput("gst-inspect-1.0 --exists " + name, &status);
    return status == 0;
}

TEST_P(LiveEncoder, OneCallPerPictureAndRecordingsPlayAsCaptured) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/python3 with gi";
    const EncoderCase& c = GetParam();
    const char* encoder = c.h265 ? "x265enc" : "x264enc";
    if (!HaveElement(encoder)) GTEST_SKIP() << "needs GStreamer's " << encoder;
    std::vector<std::string> args = {kScript, "--live", c.source};
    if (c.audio) args.push_back("pcma");
    trelvik_test::ChildProcess server(args);
    const long port = ServerPort(server);
    ASSERT_GT(port, 0) << "the GStreamer server did not start";
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        g_seen.h265 = c.h265;
    }
    const std::string path = ::testing::TempDir() + "trelvik-live-encoder-" +
                             std::to_string(getpid()) + "-" + c.name + "." + c.file;
    std::remove(path.c_str());
    NET_Startup();
    DeviceLoginInfo login;
    std::memset(&login, 0, sizeof login);
    login.transport = 1;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/clip";
    const int32_t handle = NET_ClientStartUrl(url.c_str(), &login, OnStream);
    ASSERT_GT(handle, 0) << NET_GetErrorText(NET_GetLastError());
    // Asked before the stream is up: it starts at the first key frame, never at a measurement.
    EXPECT_EQ(NET_ClientStartRecord(handle, path.c_str(), c.file[0] == 't' ? 1 : 0), 1);
    const auto start = std::chrono::steady_clock::now();
    long picturesAtStart = -1;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(kRecordSeconds + 2)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        if (picturesAtStart < 0 && g_seen.pictures > 0) picturesAtStart = g_seen.pictures;
        if (picturesAtStart >= 0 && g_seen.lastUs - g_seen.firstUs >= kRecordSeconds * 1000000ull)
            break;
    }
    int32_t kbps = 0, fps = 0;
    EXPECT_EQ(NET_GetBitStreamInfo(handle, &kbps, &fps), 1);
    NET_ClientStopRecord(handle);
    NET_ClientStop(handle);
    NET_Cleanup();

    Seen seen;
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        seen.pictures = g_seen.pictures;
        seen.badPictures = g_seen.badPictures;
        seen.audio = g_seen.audio;
        seen.timeless = g_seen.timeless;
        seen.firstUs = g_seen.firstUs;
        seen.lastUs = g_seen.lastUs;
        g_seen.pictures = g_seen.badPictures = g_seen.audio = g_seen.timeless = 0;
        g_seen.firstUs = g_seen.lastUs = 0;
    }
    ASSERT_GT(seen.pictures, 0) << NET_GetErrorText(NET_GetClientLastError(handle));
    EXPECT_EQ(seen.badPictures, 0) << "calls that were not one whole picture";
    EXPECT_EQ(seen.timeless, 0);
    if (c.audio) {
        EXPECT_GT(seen.audio, 0);
    }
    // Calls per second of stream time are the encoder's pictures per second.
    const double span = static_cast<double>(seen.lastUs - seen.firstUs) / 1e6;
    ASSERT_GT(span, kRecordSeconds - 1.0);
    const double callRate = static_cast<double>(seen.pictures - 1) / span;
    EXPECT_GE(callRate, c.minRate);
    EXPECT_LE(callRate, c.maxRate);
    // The shown frame rate counts pictures (measured over the last three seconds).
    EXPECT_GE(fps, static_cast<int>(c.minRate) - 3);
    EXPECT_LE(fps, static_cast<int>(c.maxRate) + 2);

    auto probe = Probe(path);
    ASSERT_EQ(probe.count("video"), 1u) << path;
    const auto& video = probe["video"];
    const double duration = Number(probe["format"], "duration");
    const double packets = Number(video, "nb_read_packets");
    // N seconds of stream play N seconds (less at most the wait for the first key frame).
    EXPECT_GE(duration, span - 1.2) << path;
    EXPECT_LE(duration, span + 0.5) << path;
    EXPECT_GE(packets / duration, c.minRate);
    EXPECT_LE(packets / duration, c.maxRate);
    EXPECT_LE(packets, seen.pictures);
    EXPECT_GE(packets, seen.pictures - 30) << "more than a GOP of pictures missing";
    if (c.bframes) {
        EXPECT_GT(Number(video, "has_b_frames"), 0.0);
    }
    if (c.audio) {
        ASSERT_EQ(probe.count("audio"), 1u);
        EXPECT_GE(Number(probe["audio"], "start_time"), 0.0);
        EXPECT_LT(Number(probe["audio"], "start_time"), 0.5);
    }
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, LiveEncoder,
    testing::Values(
        EncoderCase{"h264_slices", "h264-slices", false, false, "mp4", 23.5, 26.5, false},
        EncoderCase{"h264_bframes", "h264-bframes", false, false, "mp4", 23.5, 26.5, true},
        EncoderCase{"h264_variable", "h264-variable", false, false, "mp4", 13.0, 20.0, false},
        EncoderCase{"h265_slices", "h265-slices", true, false, "mp4", 23.5, 26.5, false},
        EncoderCase{"h264_slices_alaw_ts", "h264-slices", false, true, "ts", 23.5, 26.5, false}),
    [](const testing::TestParamInfo<EncoderCase>& info) { return std::string(info.param.name); });

struct MidStreamCase {
    const char* name;
    const char* source;  // gst_rtsp_server.py --live SOURCE
    bool h265;
    long group;  // pictures from a request to the first whole picture, at most
    // Pictures at the start of a recording that are not whole yet (an intra refresh still
    // sweeping): decoders may leave them out or show them partly grey.
    long refreshing;
};

void PrintTo(const MidStreamCase& c, std::ostream* os) { *os << c.name; }

struct Messages {
    std::mutex mutex;
    long snapshotOk = -1;  // g_seen.pictures when MSG_SNAPSHOT_OK came, -1 before
    long snapshotFailed = 0;
    long recordErrors = 0;
};
Messages g_messages;

void NET_CALL OnMessage(int32_t, int32_t code, intptr_t, uint32_t) {
    long pictures;
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        pictures = g_seen.pictures;
    }
    std::lock_guard<std::mutex> lock(g_messages.mutex);
    if (code == MSG_SNAPSHOT_OK) g_messages.snapshotOk = pictures;
    if (code == MSG_SNAPSHOT_FAILED) ++g_messages.snapshotFailed;
    if (code == 261) ++g_messages.recordErrors;  // the player's record error
}

long PicturesSeen() {
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    return g_seen.pictures;
}

std::string Output(const std::string& command) {
    std::vector<uint8_t> out = trelvik_test::CommandOutput(command);
    return std::string(out.begin(), out.end());
}

class MidStream : public testing::TestWithParam<MidStreamCase> {};

TEST_P(MidStream, SnapshotAndRecordingStartAtTheNextKeyPicture) {
    if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/ffprobe", X_OK) != 0)
        GTEST_SKIP() << "needs /usr/bin/python3 with gi and ffprobe";
    const MidStreamCase& c = GetParam();
    const char* encoder = c.h265 ? "x265enc" : "x264enc";
    if (!HaveElement(encoder)) GTEST_SKIP() << "needs GStreamer's " << encoder;
    trelvik_test::ChildProcess server({kScript, "--live", c.source});
    const long port = ServerPort(server);
    ASSERT_GT(port, 0) << "the GStreamer server did not start";
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        g_seen.h265 = c.h265;
        g_seen.pictures = g_seen.badPictures = 0;
    }
    {
        std::lock_guard<std::mutex> lock(g_messages.mutex);
        g_messages.snapshotOk = -1;
        g_messages.snapshotFailed = g_messages.recordErrors = 0;
    }
    const std::string base = ::testing::TempDir() + "trelvik-mid-stream-" +
                             std::to_string(getpid()) + "-" + c.name;
    const std::string snapshot = base + ".png";
    const std::string recording = base + ".mp4";
    std::remove(snapshot.c_str());
    std::remove(recording.c_str());
    NET_Startup();
    DeviceLoginInfo login;
    std::memset(&login, 0, sizeof login);
    login.transport = 1;
    login.messageCallback = OnMessage;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/clip";
    // The stream callback only counts pictures: nothing decodes the stream.
    const int32_t handle = NET_ClientStartUrl(url.c_str(), &login, OnStream);
    ASSERT_GT(handle, 0) << NET_GetErrorText(NET_GetLastError());

    // Past the first group of pictures (and the parameter sets that came with it).
    EXPECT_TRUE(trelvik_test::WaitUntil([&] { return PicturesSeen() >= c.group * 3 / 2; }, 20000))
        << NET_GetErrorText(NET_GetClientLastError(handle));
    const long askedAt = PicturesSeen();
    EXPECT_EQ(NET_ClientCapturePicture(handle, snapshot.c_str(), 0), 1);
    EXPECT_TRUE(trelvik_test::WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(g_messages.mutex);
            return g_messages.snapshotOk >= 0 || g_messages.snapshotFailed > 0;
        },
        15000));
    long snapshotAt, snapshotFailed;
    {
        std::lock_guard<std::mutex> lock(g_messages.mutex);
        snapshotAt = g_messages.snapshotOk;
        snapshotFailed = g_messages.snapshotFailed;
    }
    EXPECT_EQ(snapshotFailed, 0);
    ASSERT_GE(snapshotAt, 0) << "no snapshot";
    // The next key picture and the decoder's delay (the B-frames it holds back).
    EXPECT_LE(snapshotAt - askedAt, c.group + 10) << "pictures between the request and the snapshot";
    EXPECT_EQ(Output("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + snapshot +
                     "'"),
              "640,360\n");

    // A recording from now on: the key picture it starts at is at most a group away.
    const long recordAt = PicturesSeen();
    EXPECT_EQ(NET_ClientStartRecord(handle, recording.c_str(), 0), 1);
    const long kRecorded = 100;
    EXPECT_TRUE(trelvik_test::WaitUntil([&] { return PicturesSeen() >= recordAt + kRecorded; },
                                        20000));
    NET_ClientStopRecord(handle);
    const long stoppedAt = PicturesSeen();
    NET_ClientStop(handle);
    NET_Cleanup();
    {
        std::lock_guard<std::mutex> lock(g_messages.mutex);
        EXPECT_EQ(g_messages.recordErrors, 0);
    }

    auto probe = Probe(recording);
    ASSERT_EQ(probe.count("video"), 1u) << recording;
    const double packets = Number(probe["video"], "nb_read_packets");
    const double duration = Number(probe["format"], "duration");
    EXPECT_LE(packets, stoppedAt - recordAt + 1);
    EXPECT_GE(packets, kRecorded - c.group - 2) << "more than a group of pictures missing";
    EXPECT_GE(packets, kRecorded / 2) << "the recording started late";
    EXPECT_NEAR(duration, packets / 25.0, 0.3) << recording;
    // Opens with a key picture, and every picture decodes without a complaint.
    const std::string first =
        Output("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 "
               "-read_intervals %+#1 '" + recording + "'");
    EXPECT_EQ(first.substr(0, 1), "K") << first;
    // With the complaints (none expected), or without them while a refresh sweeps.
    const std::string decoded =
        Output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
               "stream=nb_read_frames -of csv=p=0 '" + recording +
               (c.refreshing == 0 ? "' 2>&1" : "' 2>/dev/null"));
    if (c.refreshing == 0) {
        EXPECT_EQ(std::atol(decoded.c_str()), static_cast<long>(packets)) << decoded;
        EXPECT_EQ(Output("ffmpeg -v error -i '" + recording + "' -f null - 2>&1"), "");
    } else {
        // Every picture from the one the refresh completes on decodes.
        EXPECT_LE(std::atol(decoded.c_str()), static_cast<long>(packets)) << decoded;
        EXPECT_GE(std::atol(decoded.c_str()), static_cast<long>(packets) - c.refreshing - 1)
            << decoded;
    }
    std::remove(snapshot.c_str());
    std::remove(recording.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, MidStream,
    testing::Values(MidStreamCase{"h264_slices", "h264-slices", false, 25, 0},
                    MidStreamCase{"h264_bframes", "h264-bframes", false, 25, 0},
                    MidStreamCase{"h264_gop50", "h264-gop50", false, 50, 0},
                    MidStreamCase{"h264_open_gop", "h264-open-gop", false, 24, 0},
                    // A recovery point every 25 pictures, whole 24 pictures later.
                    MidStreamCase{"h264_intra_refresh", "h264-intra-refresh", false, 50, 24},
                    MidStreamCase{"h265_slices", "h265-slices", true, 25, 0},
                    MidStreamCase{"h265_open_gop", "h265-open-gop", true, 25, 0}),
    [](const testing::TestParamInfo<MidStreamCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
