// Live handles on URLs that reach a camera beyond plain RTSP over IPv4, against GStreamer's RTSP
// server (tests/peers/gst_rtsp_server.py): IPv6, RTSPS with a certificate from a test CA and a
// self-signed one (made with the openssl tool at test time), and the failure reasons of each
// (untrusted certificate, wrong fingerprint, a host the certificate does not name, a name that
// does not resolve). Each success records the stream and ffprobe must read the recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "trelvik/netsdk.h"

namespace {

const std::string kClipDir = TRELVIK_CLIP_DIR;
const std::string kScript = TRELVIK_PEER_SCRIPT;
const std::string kCertificateScript = TRELVIK_CERTIFICATE_SCRIPT;
constexpr int kServerStartMs = 10000;  // the server prints its port once it listens
constexpr int kFramesWaitMs = 10000;
constexpr int kReasonWaitMs = 8000;
constexpr long kFramesWanted = 50;
constexpr int32_t kRecordStarted = 260;  // the player's "recording started" message
// Without a frame rate in the description, a recording starts after the first rate measurement
// (some 6 s after the connection), at the next key frame.
constexpr int kRecordStartWaitMs = 15000;
constexpr long kFramesRecorded = 50;

std::atomic<long> g_video{0};
std::atomic<long> g_videoAtRecordStart{-1};

void NET_CALL OnMessage(int32_t, int32_t code, intptr_t, uint32_t) {
    if (code == kRecordStarted) g_videoAtRecordStart = g_video.load();
}

void NET_CALL OnStream(int32_t, const uint8_t*, int32_t, const void* info24, uint32_t) {
    StreamInfoBlock info;
    std::memcpy(&info, info24, sizeof info);
    if (info.kind == 0) ++g_video;
}

std::string Trimmed(const std::vector<uint8_t>& bytes) {
    std::string out(bytes.begin(), bytes.end());
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class UrlPeer : public testing::Test {
  protected:
    void SetUp() override {
        if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/ffprobe", X_OK) != 0)
            GTEST_SKIP() << "needs /usr/bin/python3 with gi and ffprobe";
        char pattern[] = "/tmp/trelvik-url-peer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        g_video = 0;
        g_videoAtRecordStart = -1;
        NET_Startup();
        NET_SetWaitTime(5, 3, 30);  // a failure is seen long before a retry
        if (std::getenv("URL_PEER_LOG")) NET_SetLogCallback(nullptr, 2, nullptr);
    }
    void TearDown() override {
        for (int32_t h : handles_) NET_ClientStop(h);
        handles_.clear();
        server_.reset();
        if (!dir_.empty()) {
            NET_Cleanup();
            std::system(("rm -rf '" + dir_ + "'").c_str());
        }
    }
    void MakeCertificates() {
        ASSERT_EQ(std::system((kCertificateScript + " '" + dir_ + "'").c_str()), 0)
            << "openssl could not make the test certificates";
    }
    std::string File(const std::string& name) const { return dir_ + "/" + name; }
    std::string SelfSignedFingerprint() const {
        std::ifstream in(File("self.sha256"));
        std::string line;
        std::getline(in, line);
        return line;
    }
    // Starts the server with these extra arguments; its port (0 when it did not start).
    uint16_t StartServer(const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {
            kScript, kClipDir + "/h264_640x360_aac.mp4", "h264", "digest", "admin", "s3cret"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        server_ = std::make_unique<trelvik_test::ChildProcess>(argv);
        std::string line;
        if (!server_->ReadLine(kServerStartMs, &line)) return 0;
        const long port = std::strtol(line.c_str(), nullptr, 10);
        return port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 0;
    }
    int32_t Start(const std::string& url, uint8_t transport, const std::string& fingerprint = "") {
        DeviceLoginInfo login;
        std::memset(&login, 0, sizeof login);
        login.transport = transport;
        login.messageCallback = OnMessage;
        NetUrlOptions options;
        std::memset(&options, 0, sizeof options);
        std::snprintf(options.tlsFingerprint, sizeof options.tlsFingerprint, "%s",
                      fingerprint.c_str());
        const int32_t handle = NET_ClientStartUrlEx(url.c_str(), &login, OnStream, &options);
        if (handle > 0) handles_.push_back(handle);
        return handle;
    }
    static bool WaitFor(const std::atomic<long>& value, long count, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (value.load() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return value.load() >= count;
    }
    static int32_t WaitReason(int32_t handle) {
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kReasonWaitMs);
        while (NET_GetClientLastError(handle) == NET_ERR_NONE &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return NET_GetClientLastError(handle);
    }
    // Frames arrive on the handle, it records them, and ffprobe reads the recording's video.
    void ExpectStreamAndRecording(int32_t handle) {
        ASSERT_GT(handle, 0) << NET_GetErrorText(NET_GetLastError());
        const std::string recording = File("live.mp4");
        ASSERT_EQ(NET_ClientStartRecord(handle, recording.c_str(), NET_RECORD_MP4), 1);
        ASSERT_TRUE(WaitFor(g_video, kFramesWanted, kFramesWaitMs))
            << "reason: " << NET_GetErrorText(NET_GetClientLastError(handle));
        EXPECT_EQ(NET_GetClientLastError(handle), NET_ERR_NONE);
        ASSERT_TRUE(WaitFor(g_videoAtRecordStart, 0, kRecordStartWaitMs)) << "no recording started";
        ASSERT_TRUE(WaitFor(g_video, g_videoAtRecordStart.load() + kFramesRecorded, kFramesWaitMs));
        EXPECT_EQ(NET_ClientStopRecord(handle), 1);
        const std::string probe = Trimmed(trelvik_test::CommandOutput(
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=codec_name,nb_read_frames -of csv=p=0 '" +
            recording + "' 2>/dev/null"));
        const size_t comma = probe.find(',');
        ASSERT_NE(comma, std::string::npos) << "ffprobe read no video: '" << probe << "'";
        EXPECT_EQ(probe.substr(0, comma), "h264");
        EXPECT_GT(std::atol(probe.c_str() + comma + 1), 10) << probe;
    }

    std::string dir_;
    std::unique_ptr<trelvik_test::ChildProcess> server_;
    std::vector<int32_t> handles_;
};

TEST_F(UrlPeer, Ipv6HostOverTcpAndUdp) {
    const uint16_t port = StartServer({"--address", "::1"});
    ASSERT_NE(port, 0) << "the GStreamer server did not start on ::1";
    for (uint8_t transport : {1, 0}) {
        SCOPED_TRACE(transport == 1 ? "tcp" : "udp");
        g_video = 0;
        g_videoAtRecordStart = -1;
        ExpectStreamAndRecording(
            Start("rtsp://admin:s3cret@[::1]:" + std::to_string(port) + "/clip", transport));
        NET_ClientStop(handles_.back());
        handles_.pop_back();
    }
}

TEST_F(UrlPeer, RtspsVerifiedAgainstTheTrustStoreAndTheHost) {
    MakeCertificates();
    // The test CA as the system's trust store: a bundle file, in a directory without hash names
    // (read when the first RTSPS connection of the process makes the store).
    setenv("SSL_CERT_FILE", File("ca.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", dir_.c_str(), 1);
    const uint16_t port = StartServer({"--tls", File("server.pem"), File("server.key")});
    ASSERT_NE(port, 0) << "the GStreamer server did not start with TLS";
    const std::string rest = std::to_string(port) + "/clip";
    // UDP asked for: RTSPS keeps the media inside the TLS connection anyway.
    ExpectStreamAndRecording(Start("rtsps://admin:s3cret@127.0.0.1:" + rest, 0));
    // The same certificate does not name "localhost": refused, with the TLS reason.
    const int32_t wrongHost = Start("rtsps://admin:s3cret@localhost:" + rest, 1);
    ASSERT_GT(wrongHost, 0);
    EXPECT_EQ(WaitReason(wrongHost), NET_ERR_TLS);
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
}

TEST_F(UrlPeer, SelfSignedCertificateNeedsItsPinnedFingerprint) {
    MakeCertificates();
    const uint16_t port = StartServer({"--tls", File("self.pem"), File("self.key")});
    ASSERT_NE(port, 0) << "the GStreamer server did not start with TLS";
    const std::string url = "rtsps://admin:s3cret@127.0.0.1:" + std::to_string(port) + "/clip";
    const int32_t untrusted = Start(url, 1);
    ASSERT_GT(untrusted, 0);
    EXPECT_EQ(WaitReason(untrusted), NET_ERR_TLS) << "a self-signed certificate is not trusted";
    EXPECT_EQ(std::string(NET_GetErrorText(NET_ERR_TLS)).rfind("TLS failed: ", 0), 0u);
    std::string wrong = SelfSignedFingerprint();
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    const int32_t mismatched = Start(url, 1, wrong);
    ASSERT_GT(mismatched, 0);
    EXPECT_EQ(WaitReason(mismatched), NET_ERR_TLS) << "another fingerprint was pinned";
    EXPECT_EQ(g_video.load(), 0);
    ExpectStreamAndRecording(Start(url, 1, SelfSignedFingerprint()));
}

// The server answers DESCRIBE of /old with 302 and the /clip URL: followed, with the
// credentials (the same host).
TEST_F(UrlPeer, RedirectedDescribeIsFollowed) {
    const uint16_t port = StartServer({"--redirect", "/old"});
    ASSERT_NE(port, 0);
    ExpectStreamAndRecording(
        Start("rtsp://admin:s3cret@127.0.0.1:" + std::to_string(port) + "/old", 1));
}

// Transport 2: RTSP over the server's HTTP tunnel (GET and POST on its port); a server that
// refuses the tunnel gives its own reason.
TEST_F(UrlPeer, HttpTunnelCarriesTheSessionAndARefusalIsReported) {
    uint16_t port = StartServer({});
    ASSERT_NE(port, 0);
    ExpectStreamAndRecording(
        Start("rtsp://admin:s3cret@127.0.0.1:" + std::to_string(port) + "/clip", 2));
    NET_ClientStop(handles_.back());
    handles_.pop_back();
    // An HTTP server that serves files but tunnels nothing (Python's own) answers the GET 404.
    server_ = std::make_unique<trelvik_test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind",
                                 "127.0.0.1", "--directory", dir_},
        true);
    std::string line;
    ASSERT_TRUE(server_->ReadLine(kServerStartMs, &line));
    const size_t at = line.find(" port ");
    ASSERT_NE(at, std::string::npos) << line;
    port = static_cast<uint16_t>(std::atoi(line.c_str() + at + 6));
    const int32_t refused =
        Start("rtsp://admin:s3cret@127.0.0.1:" + std::to_string(port) + "/clip", 2);
    ASSERT_GT(refused, 0);
    EXPECT_EQ(WaitReason(refused), NET_ERR_REFUSED);
}

// Over RTSPS a redirect stays on TLS: one to rtsps:// is followed, one down to rtsp:// is not
// (the attempt fails with the redirect's status).
TEST_F(UrlPeer, RedirectFromRtspsNeverLeavesTls) {
    MakeCertificates();
    const std::string fingerprint = SelfSignedFingerprint();
    uint16_t port =
        StartServer({"--tls", File("self.pem"), File("self.key"), "--redirect", "/old"});
    ASSERT_NE(port, 0);
    ExpectStreamAndRecording(
        Start("rtsps://admin:s3cret@127.0.0.1:" + std::to_string(port) + "/old", 1, fingerprint));
    NET_ClientStop(handles_.back());
    handles_.pop_back();
    port = StartServer({"--tls", File("self.pem"), File("self.key"), "--redirect", "/old",
                        "--redirect-scheme", "rtsp"});
    ASSERT_NE(port, 0);
    const int32_t downgraded =
        Start("rtsps://admin:s3cret@127.0.0.1:" + std::to_string(port) + "/old", 1, fingerprint);
    ASSERT_GT(downgraded, 0);
    EXPECT_EQ(WaitReason(downgraded), NET_ERR_STATUS_BASE + 302);
}

TEST_F(UrlPeer, PlainRtspOnTheTlsPortAndUnusableOptionsFail) {
    const uint16_t port = StartServer({});
    ASSERT_NE(port, 0);
    // A server that speaks no TLS: the handshake fails, with the TLS reason.
    const int32_t plain =
        Start("rtsps://admin:s3cret@127.0.0.1:" + std::to_string(port) + "/clip", 1);
    ASSERT_GT(plain, 0);
    EXPECT_EQ(WaitReason(plain), NET_ERR_TLS);
    EXPECT_EQ(Start("rtsps://127.0.0.1:" + std::to_string(port) + "/clip", 1, "12:34"), -1);
    EXPECT_EQ(NET_GetLastError(), NET_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Start("rtsp://no-such-camera.invalid/clip", 1), -1);
    EXPECT_EQ(NET_GetLastError(), NET_ERR_BAD_ADDRESS);
}

}  // namespace
