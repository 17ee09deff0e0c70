// The live handle's CPU per stream-second for pictures of several NAL units against pictures of
// one: the simulator's 640x360 H.264 stream of 4 slices a picture with delimiter and SEI (stream
// 50) next to the same picture in one slice (stream 0), N live handles without a window on each,
// and ffmpeg -c copy on each as the peer, in the same run. Also checks that the handles got one
// StreamCallback call per picture (25 a second).
// Usage: bench_slices [--seconds S] [--handles N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "simulator_login.h"
#include "simulator_process.h"
#include "support/child_process.h"
#include "trelvik/netsdk.h"

namespace {

constexpr int kMaxHandles = 64;
constexpr int kFps = 25;

struct Counters {
    std::atomic<long> video[kMaxHandles];
    std::atomic<int> linkOk{0};
};
Counters g_counters;

void NET_CALL OnMessage(int32_t, int32_t code, intptr_t, uint32_t) {
    if (code == MSG_LINK_OK) g_counters.linkOk++;
}

void NET_CALL OnStream(int32_t, const uint8_t*, int32_t, const void* info, uint32_t user) {
    StreamInfoBlock block;
    std::memcpy(&block, info, sizeof block);
    if (block.kind == 0 && user < static_cast<uint32_t>(kMaxHandles)) g_counters.video[user]++;
}

void Pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

struct Result {
    double cpuMs = -1;  // per stream-second
    double picturesPerSecond = 0;  // the fewest of any handle
};

Result RunHandles(const bench::SimulatorProcess& device, int stream, int n, double seconds) {
    for (auto& v : g_counters.video) v = 0;
    g_counters.linkOk = 0;
    std::vector<int32_t> handles;
    for (int i = 0; i < n; ++i) {
        DeviceLoginInfo login = bench::SimulatorLogin(device.rtspPort(), device.httpPort(), stream,
                                                      static_cast<uint32_t>(i), OnMessage);
        const int32_t h = NET_ClientStart(&login, OnStream);
        if (h <= 0) break;
        handles.push_back(h);
    }
    const double limit = bench::NowSeconds() + 20;
    while (g_counters.linkOk.load() < n && bench::NowSeconds() < limit) Pause(0.05);
    Pause(1.5);
    std::vector<long> before(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) before[static_cast<size_t>(i)] = g_counters.video[i].load();
    const double cpu0 = bench::SelfCpuSeconds(), t0 = bench::NowSeconds();
    Pause(seconds);
    const double cpu1 = bench::SelfCpuSeconds(), t1 = bench::NowSeconds();
    Result r;
    long fewest = 1L << 40;
    for (int i = 0; i < n; ++i)
        fewest = std::min(fewest, g_counters.video[i].load() - before[static_cast<size_t>(i)]);
    for (int32_t h : handles) NET_ClientStop(h);
    if (static_cast<int>(handles.size()) != n || g_counters.linkOk.load() < n) return r;
    r.cpuMs = (cpu1 - cpu0) * 1000.0 / ((t1 - t0) * n);
    r.picturesPerSecond = static_cast<double>(fewest) / (t1 - t0);
    return r;
}

// ffmpeg -c copy's CPU per stream-second once running: a 2 s run's CPU taken from a full run's.
double FfmpegCpuSeconds(const bench::SimulatorProcess& device, int stream, double seconds) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1f", seconds);
    const std::string url = "rtsp://" + std::string(bench::kSimulatorUser) + ":" +
                            bench::kSimulatorPassword + "@127.0.0.1:" +
                            std::to_string(device.rtspPort()) + "/" + std::to_string(stream);
    trelvik_test::ChildProcess peer({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp",
                                     "-i", url, "-t", duration, "-c", "copy", "-f", "null", "-"},
                                    true);
    if (!peer.started()) return -1;
    rusage usage{};
    if (peer.Wait(&usage) != 0) return -1;
    return bench::CpuSeconds(usage);
}

double FfmpegSteadyCpuMs(const bench::SimulatorProcess& device, int stream, double seconds) {
    constexpr double kShort = 2.0;
    const double full = FfmpegCpuSeconds(device, stream, seconds + kShort);
    const double brief = FfmpegCpuSeconds(device, stream, kShort);
    if (full < 0 || brief < 0) return -1;
    return (full - brief) * 1000.0 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 8.0;
    int handles = 16;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[++i]);
        if (std::strcmp(argv[i], "--handles") == 0)
            handles = std::clamp(std::atoi(argv[++i]), 1, kMaxHandles);
    }
    // Unscrambled, so that ffmpeg reads the same streams.
    bench::SimulatorProcess device(TRELVIK_DEVSIM_PATH, TRELVIK_CLIP_DIR, false);
    if (!device.ok()) {
        std::printf("simulator did not start\n");
        return 1;
    }
    NET_Startup();
    std::printf(
        "== pictures of 4 slices (delimiter, SEI) against one slice: 640x360 H.264 + G.711, %d "
        "live handles without a window, %.0f s windows; CPU in ms per stream-second\n",
        handles, seconds);
    std::printf("%-28s %10s %14s %10s %14s\n", "stream", "handle", "pictures/s", "ffmpeg",
                "handle/ffmpeg");
    struct Row {
        const char* name;
        int stream;
    };
    for (const Row& row : {Row{"one unit a picture (0)", 0}, Row{"4 slices a picture (50)", 50}}) {
        const Result r = RunHandles(device, row.stream, handles, seconds);
        const double ffmpeg = FfmpegSteadyCpuMs(device, row.stream, seconds);
        char ratio[32] = "-";
        if (r.cpuMs > 0 && ffmpeg > 0) std::snprintf(ratio, sizeof ratio, "%.2f", r.cpuMs / ffmpeg);
        std::printf("%-28s %10.3f %14.1f %10.3f %14s%s\n", row.name, r.cpuMs, r.picturesPerSecond,
                    ffmpeg, ratio,
                    r.picturesPerSecond < kFps - 1 || r.picturesPerSecond > kFps + 1
                        ? "  (not one call per picture)"
                        : "");
        std::fflush(stdout);
    }
    NET_Cleanup();
    return 0;
}
