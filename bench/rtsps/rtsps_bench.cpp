// What TLS costs the live path: the CPU of live handles (through the C API, no window, so no
// decoding) per stream-second over RTSPS, next to the same handles over plain RTSP and next to
// ffmpeg -c copy on the same RTSPS stream, all in this run. The peer is GStreamer's RTSP server
// (tests/peers/gst_rtsp_server.py) serving the 640x360 H.264 + AAC test clip, once plain and
// once with a self-signed certificate made with openssl (pinned by the handles).
// Usage: bench_rtsps [--seconds S] [--handles N]
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "trelvik/netsdk.h"

namespace {

const std::string kScript = TRELVIK_PEER_SCRIPT;
const std::string kCertificateScript = TRELVIK_CERTIFICATE_SCRIPT;
const std::string kClip = std::string(TRELVIK_CLIP_DIR) + "/h264_640x360_aac.mp4";
constexpr int kServerStartMs = 10000;

std::atomic<long> g_frames{0};

void NET_CALL OnStream(int32_t, const uint8_t*, int32_t, const void*, uint32_t) { ++g_frames; }

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }
double SelfCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

struct Server {
    std::unique_ptr<trelvik_test::ChildProcess> process;
    uint16_t port = 0;
};

Server StartServer(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {kScript, kClip, "h264"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Server s;
    s.process = std::make_unique<trelvik_test::ChildProcess>(argv, true);
    std::string line;
    if (s.process->ReadLine(kServerStartMs, &line))
        s.port = static_cast<uint16_t>(std::atoi(line.c_str()));
    return s;
}

// CPU ms per stream-second of `n` handles on the URL for `seconds` (after the first frames came);
// -1 when they got no stream.
double HandlesCpuMs(const std::string& url, const std::string& fingerprint, int n, double seconds) {
    DeviceLoginInfo login;
    std::memset(&login, 0, sizeof login);
    login.transport = 1;
    NetUrlOptions options;
    std::memset(&options, 0, sizeof options);
    std::snprintf(options.tlsFingerprint, sizeof options.tlsFingerprint, "%s", fingerprint.c_str());
    g_frames = 0;
    std::vector<int32_t> handles;
    for (int i = 0; i < n; ++i) {
        const int32_t h = NET_ClientStartUrlEx(url.c_str(), &login, OnStream, &options);
        if (h > 0) handles.push_back(h);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (g_frames.load() < 25L * n && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool streaming = g_frames.load() >= 25L * n;
    const double cpu0 = SelfCpu();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu1 = SelfCpu();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (int32_t h : handles) NET_ClientStop(h);
    if (!streaming || static_cast<int>(handles.size()) != n) return -1;
    return (cpu1 - cpu0) * 1000.0 / (wall * n);
}

// CPU ms per stream-second of ffmpeg -c copy on the URL for `seconds` of stream (start-up and
// stream analysis included); -1 when it failed.
double FfmpegCpuMs(const std::string& url, double seconds) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1f", seconds);
    trelvik_test::ChildProcess ffmpeg(
        {"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-t", duration,
         "-c", "copy", "-f", "null", "-"},
        true);
    rusage usage{};
    if (ffmpeg.Wait(&usage) != 0) return -1;
    return (Seconds(usage.ru_utime) + Seconds(usage.ru_stime)) * 1000.0 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 6.0;  // the clip lasts 10 s: the window lies inside it
    int handles = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--handles") == 0) handles = std::atoi(argv[i + 1]);
    }
    if (access("/usr/bin/python3", X_OK) != 0) {
        std::printf("needs /usr/bin/python3 with gi (GStreamer's RTSP server)\n");
        return 0;
    }
    char pattern[] = "/tmp/trelvik-bench-rtsps-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = pattern;
    if (std::system((kCertificateScript + " '" + dir + "'").c_str()) != 0) {
        std::printf("openssl could not make the certificates\n");
        return 1;
    }
    std::string fingerprint;
    std::getline(std::ifstream(dir + "/self.sha256"), fingerprint);
    Server plain = StartServer({});
    Server tls = StartServer({"--tls", dir + "/self.pem", dir + "/self.key"});
    if (plain.port == 0 || tls.port == 0) {
        std::printf("the GStreamer server did not start\n");
        return 1;
    }
    const std::string rtsp = "rtsp://127.0.0.1:" + std::to_string(plain.port) + "/clip";
    const std::string rtsps = "rtsps://127.0.0.1:" + std::to_string(tls.port) + "/clip";
    NET_Startup();
    const double overRtsp = HandlesCpuMs(rtsp, "", handles, seconds);
    const double overRtsps = HandlesCpuMs(rtsps, fingerprint, handles, seconds);
    NET_Cleanup();
    const double ffmpeg = FfmpegCpuMs(rtsps, seconds);
    std::printf(
        "== live handles (no window), %d at once, 640x360 H.264 + AAC from GStreamer, "
        "%.0f s\n",
        handles, seconds);
    std::printf("%-34s %28s\n", "", "CPU ms per stream-second");
    std::printf("%-34s %28.2f\n", "live handle over rtsp://", overRtsp);
    std::printf("%-34s %28.2f\n", "live handle over rtsps://", overRtsps);
    std::printf("%-34s %28.2f\n", "ffmpeg -c copy over rtsps://", ffmpeg);
    if (overRtsp > 0 && overRtsps > 0) std::printf("rtsps/rtsp %.2f", overRtsps / overRtsp);
    if (overRtsps > 0 && ffmpeg > 0)
        std::printf("   ours/ffmpeg over rtsps %.2f (ffmpeg's start-up and analysis included)",
                    overRtsps / ffmpeg);
    std::printf("\n");
    std::system(("rm -rf '" + dir + "'").c_str());
    return overRtsp > 0 && overRtsps > 0 ? 0 : 1;
}
