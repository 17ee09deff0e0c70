// Whole-program figures of the live path against the device simulator's 1080p stream:
//  1. the RTSP client alone: N streams over TCP and UDP, CPU per stream-second, the largest N
//     held without a lost picture, and ffmpeg's CPU for the same stream as a ratio;
//  2. N live handles through the C API without a window, decoding on and off: the largest N
//     with no frame dropped by the queue, CPU per stream-second, memory per handle;
//  3. latency from the simulator sending a frame to the StreamCallback receiving it;
//  4. time from NET_ClientStart to the first frame, next to ffprobe's on the same URL;
//  5. side by side on one unscrambled stream, N = 1, 16, 64, 256: the RTSP client alone, live
//     handles without a window and ffmpeg -c copy, CPU per stream-second, memory and context
//     switches per handle;
//  6. wake-ups per second of an idle handle (connected, the device sends nothing);
//  7. with --pinned N: N live handles on two cores (the simulator runs on the others).
// Usage: bench_streams [--seconds S] [--max N] [--side-seconds S] [--side-max N]
//                      [--only clients|handles|side|idle|latency] [--pinned N]
//                      [--alarm 0|1] (the handles' alarm polling, on by default)
#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devsim/device.h"
#include "live/live_client.h"
#include "platform/settings.h"
#include "simulator_login.h"
#include "simulator_process.h"
#include "support/child_process.h"
#include "trelvik/netsdk.h"

namespace {

constexpr int kStream1080p = 20;  // the simulator's H.264 1920x1080 stream with AAC
constexpr int kFps = 25;
constexpr const char* kUser = bench::kSimulatorUser;
constexpr const char* kPassword = bench::kSimulatorPassword;

constexpr int kMaxHandles = 1024;
constexpr int kMaxFfmpegProcesses = 64;  // more at once only measure the machine's memory

struct Options {
    double seconds = 5.0;
    int maxStreams = 32;
    double sideSeconds = 10.0;
    int sideMax = 256;
    std::string only;
    int pinned = 0;
    bool alarmPolling = true;
};

// The simulators that serve a run: stream i goes to endpoint i % size (one simulator serves at
// most kStreamsPerSimulator streams).
struct Endpoint {
    int rtspPort;
    int httpPort;
};
using Endpoints = std::vector<Endpoint>;
constexpr int kStreamsPerSimulator = 32;

class SimulatorFarm {
  public:
    SimulatorFarm(const std::string& binary, const std::string& media, int streams) {
        int count = std::max(1, (streams + kStreamsPerSimulator - 1) / kStreamsPerSimulator);
        for (int i = 0; i < count; ++i)  // all start at once, then each is waited for
            simulators_.push_back(std::make_unique<bench::SimulatorProcess>(
                binary, media, false, std::vector<std::string>{}, false));
        for (auto& sim : simulators_) {
            if (!sim->WaitReady()) return;
            endpoints_.push_back({sim->rtspPort(), sim->httpPort()});
        }
        ok_ = true;
    }
    bool ok() const { return ok_; }
    const Endpoints& endpoints() const { return endpoints_; }

  private:
    std::vector<std::unique_ptr<bench::SimulatorProcess>> simulators_;
    Endpoints endpoints_;
    bool ok_ = false;
};

std::string Url(int port) {
    return "rtsp://127.0.0.1:" + std::to_string(port) + "/" + std::to_string(kStream1080p);
}

void Pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Waits until done() holds or limitS seconds passed, looking every 50 ms; whether it held.
template <typename Done>
bool WaitUntil(Done done, double limitS) {
    const double end = bench::NowSeconds() + limitS;
    while (!done()) {
        if (bench::NowSeconds() >= end) return false;
        Pause(0.05);
    }
    return true;
}
constexpr double kConnectLimitS = 20.0;  // for every stream of a round to connect

// ---- 1. the RTSP client alone ----------------------------------------------------------------

struct ClientCounter {
    std::atomic<long> pictures{0};
    std::atomic<int> status{1};  // 1 none yet, 0 success, -1 failure
};

void CountNal(int kind, int, const uint8_t* data, int length, const rtsp_access::FrameTiming*,
              void* owner) {
    // One picture per NAL unit of a coded slice whose first macroblock is 0.
    if (kind != 0 || length < 2) return;
    int type = data[0] & 0x1F;
    if ((type == 1 || type == 5) && (data[1] & 0x80) != 0)
        static_cast<ClientCounter*>(owner)->pictures++;
}

void OnClientStatus(int, int* result, void* owner) {
    static_cast<ClientCounter*>(owner)->status = *result;
}

struct StreamsResult {
    bool connected = false;
    double cpuPerStreamSecondMs = 0;
    long minPictures = 0;
    long expected = 0;
};

StreamsResult RunClients(const Endpoints& at, int n, int transport, double seconds) {
    std::vector<std::unique_ptr<ClientCounter>> counters;
    std::vector<std::unique_ptr<rtsp_access::LiveClient>> clients;
    StreamsResult result;
    for (int i = 0; i < n; ++i) {
        counters.push_back(std::make_unique<ClientCounter>());
        auto client = rtsp_access::CreateOrvRtspClient(Url(at[i % at.size()].rtspPort));
        if (!client) return result;
        rtsp_access::LiveClientConfig config;
        config.user = kUser;
        config.password = kPassword;
        config.transport = transport;
        config.frameCallback = CountNal;
        config.statusCallback = OnClientStatus;
        config.owner = counters.back().get();
        client->Configure(config);
        if (client->Start() != 0) return result;
        clients.push_back(std::move(client));
    }
    WaitUntil(
        [&] {
            return std::all_of(counters.begin(), counters.end(),
                               [](auto& c) { return c->status.load() == 0; });
        },
        kConnectLimitS);
    Pause(1.0);  // let every stream settle
    std::vector<long> before;
    for (auto& c : counters) before.push_back(c->pictures.load());
    double cpu0 = bench::SelfCpuSeconds(), t0 = bench::NowSeconds();
    Pause(seconds);
    double cpu1 = bench::SelfCpuSeconds(), t1 = bench::NowSeconds();
    result.minPictures = 1L << 40;
    for (size_t i = 0; i < counters.size(); ++i)
        result.minPictures = std::min(result.minPictures, counters[i]->pictures.load() - before[i]);
    result.expected = static_cast<long>((t1 - t0) * kFps);
    result.connected = std::all_of(counters.begin(), counters.end(),
                                   [](auto& c) { return c->status.load() == 0; });
    result.cpuPerStreamSecondMs = (cpu1 - cpu0) * 1000.0 / ((t1 - t0) * n);
    for (auto& c : clients) c->Stop();
    clients.clear();
    return result;
}

bool Held(const StreamsResult& r) { return r.connected && r.minPictures >= r.expected - 2; }

// CPU seconds of `n` ffmpeg -c copy processes on the same unscrambled stream, run at once for
// `seconds` of stream each (start-up and stream analysis included); -1 when one failed.
double FfmpegCpuSeconds(const Endpoints& at, double seconds, int n) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1f", seconds);
    std::vector<std::unique_ptr<trelvik_test::ChildProcess>> peers;
    for (int i = 0; i < n; ++i) {
        std::string url = "rtsp://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" +
                          std::to_string(at[static_cast<size_t>(i) % at.size()].rtspPort) + "/" +
                          std::to_string(kStream1080p);
        peers.push_back(std::make_unique<trelvik_test::ChildProcess>(
            std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp",
                                     "-i", url, "-t", duration, "-c", "copy", "-f", "null", "-"},
            true));
        if (!peers.back()->started()) return -1;
    }
    double cpu = 0;
    bool ok = true;
    for (auto& peer : peers) {
        rusage usage{};
        if (peer->Wait(&usage) != 0) ok = false;
        cpu += bench::CpuSeconds(usage);
    }
    if (!ok) return -1;
    return cpu;
}

// ffmpeg's CPU per stream-second, start-up included.
double FfmpegCpuPerStreamSecondMs(const Endpoints& at, double seconds, int n = 1) {
    double cpu = FfmpegCpuSeconds(at, seconds, n);
    return cpu < 0 ? -1 : cpu * 1000.0 / (seconds * n);
}

// ffmpeg's CPU per stream-second once it runs: a short run's CPU (start-up, stream analysis
// and that much streaming) taken from a long one's.
double FfmpegSteadyCpuPerStreamSecondMs(const Endpoints& at, double seconds, int n) {
    constexpr double kShort = 2.0;
    if (seconds <= kShort) return -1;
    double full = FfmpegCpuSeconds(at, seconds, n);
    double brief = FfmpegCpuSeconds(at, kShort, n);
    if (full < 0 || brief < 0) return -1;
    return (full - brief) * 1000.0 / ((seconds - kShort) * n);
}

void ClientFigures(const std::string& simulator, const std::string& media, const Options& o) {
    std::printf(
        "== RTSP client alone: %s streams of the simulator (1080p H.264 + AAC, "
        "scrambled), %.0f s windows\n",
        "N", o.seconds);
    bench::SimulatorProcess keyed(simulator, media, true);
    if (!keyed.ok()) {
        std::printf("simulator did not start\n");
        return;
    }
    std::printf("%-9s %4s %16s %10s %26s\n", "transport", "N", "pictures/stream", "expected",
                "client CPU ms/stream-second");
    for (int transport : {1, 0}) {
        const char* name = transport == 1 ? "tcp" : "udp";
        int largest = 0;
        for (int n = 1; n <= o.maxStreams; n *= 2) {
            StreamsResult r =
                RunClients({{keyed.rtspPort(), keyed.httpPort()}}, n, transport, o.seconds);
            std::printf("%-9s %4d %16ld %10ld %26.2f%s\n", name, n, r.minPictures, r.expected,
                        r.cpuPerStreamSecondMs, Held(r) ? "" : "  (pictures lost)");
            std::fflush(stdout);
            if (!Held(r)) break;
            largest = n;
        }
        std::printf("largest N held without a lost picture over %s: %d (of at most %d tried)\n",
                    name, largest, o.maxStreams);
    }
    bench::SimulatorProcess plain(simulator, media, false);
    if (!plain.ok()) return;
    const Endpoints at = {{plain.rtspPort(), plain.httpPort()}};
    StreamsResult ours = RunClients(at, 1, 1, o.seconds);
    double ffmpeg = FfmpegCpuPerStreamSecondMs(at, o.seconds);
    if (ffmpeg > 0) {
        std::printf(
            "one unscrambled stream over tcp: ours %.2f ms, ffmpeg -c copy %.2f ms of CPU "
            "per stream-second (its start-up and stream analysis included); ratio "
            "ours/ffmpeg %.2f\n",
            ours.cpuPerStreamSecondMs, ffmpeg, ours.cpuPerStreamSecondMs / ffmpeg);
    } else {
        std::printf("ffmpeg not available: no comparison\n");
    }
}

// ---- 2. live handles through the C API ---------------------------------------------------------

struct HandleCounters {
    std::atomic<long> video[kMaxHandles];
    std::atomic<long> drops{0};
    std::atomic<int> linkOk{0};
    std::mutex mutex;
    std::vector<double> arrivals;  // handle 0's video frames (latency figures)
    double firstFrame = 0;
};
HandleCounters g_counters;

void NET_CALL OnHandleMessage(int32_t, int32_t code, intptr_t, uint32_t) {
    if (code == MSG_LINK_OK) g_counters.linkOk++;
}

void NET_CALL OnHandleStream(int32_t, const uint8_t*, int32_t, const void* info, uint32_t user) {
    StreamInfoBlock block;
    std::memcpy(&block, info, sizeof block);
    if (block.kind != 0 || user >= static_cast<uint32_t>(kMaxHandles)) return;
    g_counters.video[user]++;
    if (user == 0) {
        std::lock_guard<std::mutex> g(g_counters.mutex);
        double now = bench::NowSeconds();
        if (g_counters.arrivals.empty()) g_counters.firstFrame = now;
        g_counters.arrivals.push_back(now);
    }
}

void NET_CALL OnDecoded(int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                        uint32_t) {}

// Repeats of a line within a second are left out and counted by the line written right before
// the next one: "left out N lines like the next one". Lines come one at a time.
void NET_CALL OnLogLine(int32_t, const char* line, void*) {
    static unsigned leftOut = 0;
    unsigned n = 0;
    const char* summary = std::strstr(line, "left out ");
    if (summary != nullptr &&
        std::sscanf(summary, "left out %u lines like the next one", &n) == 1) {
        leftOut = n;
        return;
    }
    if (std::strstr(line, "que_count >= m_nMaxSize") != nullptr) g_counters.drops += 1 + leftOut;
    leftOut = 0;
}

DeviceLoginInfo Login(int rtspPort, int httpPort, uint32_t user) {
    return bench::SimulatorLogin(rtspPort, httpPort, kStream1080p, user, OnHandleMessage);
}

void ResetCounters() {
    for (auto& v : g_counters.video) v = 0;
    g_counters.drops = 0;
    g_counters.linkOk = 0;
    std::lock_guard<std::mutex> g(g_counters.mutex);
    g_counters.arrivals.clear();
    g_counters.firstFrame = 0;
}

struct HandlesResult {
    bool connected = false;
    long minFrames = 0;
    long maxFrames = 0;  // more than expected: frames held up before the window came late
    long expected = 0;
    long drops = 0;
    double cpuPerStreamSecondMs = 0;
    double memoryPerHandleMb = 0;
    double switchesPerHandleSecond = 0;  // context switches of all threads, per handle-second
    double kernelShare = 0;              // of the CPU time, the part spent in the kernel
};

// Context switches between two readings, summed over the threads present in both.
long SwitchesBetween(const std::map<long, long>& before, const std::map<long, long>& after,
                     std::vector<long>* perThread = nullptr) {
    long total = 0;
    for (const auto& [tid, count] : after) {
        auto it = before.find(tid);
        if (it == before.end()) continue;
        total += count - it->second;
        if (perThread != nullptr) perThread->push_back(count - it->second);
    }
    return total;
}

HandlesResult RunHandles(const Endpoints& at, int n, bool decode, double seconds) {
    ResetCounters();
    HandlesResult result;
    // Memory that earlier rounds freed goes back to the system first; otherwise its late return
    // shows as a negative figure per handle.
    ::malloc_trim(0);
    long rss0 = bench::ResidentBytes();
    std::vector<int32_t> handles;
    for (int i = 0; i < n; ++i) {
        const Endpoint& e = at[static_cast<size_t>(i) % at.size()];
        DeviceLoginInfo login = Login(e.rtspPort, e.httpPort, static_cast<uint32_t>(i));
        int32_t h = NET_ClientStart(&login, OnHandleStream);
        if (h == -1 || h == 0) break;
        if (decode) NET_SetDecodeCallback(h, OnDecoded, 0);
        handles.push_back(h);
    }
    WaitUntil([&] { return g_counters.linkOk.load() >= n; }, kConnectLimitS);
    if (n > 256) {
        std::printf("(%zu handles started, %d connected)\n", handles.size(),
                    g_counters.linkOk.load());
        std::fflush(stdout);
    }
    Pause(1.5);
    std::vector<long> before(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) before[static_cast<size_t>(i)] = g_counters.video[i].load();
    long drops0 = g_counters.drops.load();
    std::map<long, long> switches0 = bench::ThreadSwitches();
    double sys0 = bench::SelfSystemSeconds();
    double cpu0 = bench::SelfCpuSeconds(), t0 = bench::NowSeconds();
    Pause(seconds);
    double cpu1 = bench::SelfCpuSeconds(), t1 = bench::NowSeconds();
    double sys1 = bench::SelfSystemSeconds();
    if (cpu1 > cpu0) result.kernelShare = (sys1 - sys0) / (cpu1 - cpu0);
    std::map<long, long> switches1 = bench::ThreadSwitches();
    result.switchesPerHandleSecond =
        static_cast<double>(SwitchesBetween(switches0, switches1)) / ((t1 - t0) * n);
    ::malloc_trim(0);
    long rss1 = bench::ResidentBytes();
    result.connected = g_counters.linkOk.load() >= n && static_cast<int>(handles.size()) == n;
    result.minFrames = 1L << 40;
    for (int i = 0; i < n; ++i) {
        long frames = g_counters.video[i].load() - before[static_cast<size_t>(i)];
        result.minFrames = std::min(result.minFrames, frames);
        result.maxFrames = std::max(result.maxFrames, frames);
    }
    result.expected = static_cast<long>((t1 - t0) * kFps);
    result.drops = g_counters.drops.load() - drops0;
    result.cpuPerStreamSecondMs = (cpu1 - cpu0) * 1000.0 / ((t1 - t0) * n);
    result.memoryPerHandleMb = static_cast<double>(rss1 - rss0) / n / (1024.0 * 1024.0);
    for (int32_t h : handles) NET_ClientStop(h);
    return result;
}

void HandleFigures(const std::string& simulator, const std::string& media, const Options& o) {
    std::printf("\n== live handles through the C API, no window, %.0f s windows\n", o.seconds);
    bench::SimulatorProcess device(simulator, media, true);
    if (!device.ok()) {
        std::printf("simulator did not start\n");
        return;
    }
    std::printf("%-9s %4s %14s %10s %7s %26s %16s\n", "decoding", "N", "frames/handle", "expected",
                "drops", "CPU ms/stream-second", "MB per handle");
    for (bool decode : {false, true}) {
        const char* name = decode ? "on" : "skipped";
        int largest = 0;
        for (int n = 1; n <= std::min(o.maxStreams, 256); n *= 2) {
            HandlesResult r =
                RunHandles({{device.rtspPort(), device.httpPort()}}, n, decode, o.seconds);
            bool held = r.connected && r.drops == 0 && r.minFrames >= r.expected - 2;
            std::printf("%-9s %4d %14ld %10ld %7ld %26.2f %16.1f%s\n", name, n, r.minFrames,
                        r.expected, r.drops, r.cpuPerStreamSecondMs, r.memoryPerHandleMb,
                        held ? "" : "  (not held)");
            std::fflush(stdout);
            if (!held) break;
            largest = n;
        }
        std::printf("largest N held with decoding %s: %d (of at most %d tried)\n", name, largest,
                    o.maxStreams);
    }
}

// ---- 5. side by side ---------------------------------------------------------------------------

void SideBySideFigures(const std::string& simulator, const std::string& media, const Options& o) {
    std::printf(
        "\n== side by side: N streams of one unscrambled 1080p H.264 + AAC stream over tcp, "
        "%.0f s windows; CPU in ms per stream-second\n",
        o.sideSeconds);
    SimulatorFarm farm(simulator, media, std::min(o.sideMax, 256));
    if (!farm.ok()) {
        std::printf("simulator did not start\n");
        return;
    }
    std::printf("(%zu simulator processes, at most %d streams each)\n", farm.endpoints().size(),
                kStreamsPerSimulator);
    std::printf(
        "ffmpeg: its CPU once running (a 2 s run's CPU taken from a full run's); with its "
        "start-up and stream analysis in brackets\n");
    std::printf("%4s %8s %8s %7s %16s %14s %14s %7s %9s %6s %9s %17s\n", "N", "client", "handle",
                "kernel", "ffmpeg", "handle/client", "handle/ffmpeg", "frames", "expected", "drops",
                "MB/handle", "switches/handle-s");
    for (int n : {1, 16, 64, 256}) {
        if (n > o.sideMax) break;
        StreamsResult client = RunClients(farm.endpoints(), n, 1, o.sideSeconds);
        HandlesResult handle = RunHandles(farm.endpoints(), n, false, o.sideSeconds);
        int peers = std::min(n, kMaxFfmpegProcesses);
        double withStart = FfmpegCpuPerStreamSecondMs(farm.endpoints(), o.sideSeconds, peers);
        double steady = FfmpegSteadyCpuPerStreamSecondMs(farm.endpoints(), o.sideSeconds, peers);
        bool held =
            handle.connected && handle.drops == 0 && handle.minFrames >= handle.expected - 2;
        char ffmpegText[48] = "-";
        char ffmpegRatio[32] = "-";
        if (steady > 0 && withStart > 0) {
            std::snprintf(ffmpegText, sizeof ffmpegText, "%.2f (%.2f)", steady, withStart);
            std::snprintf(ffmpegRatio, sizeof ffmpegRatio, "%.2f",
                          handle.cpuPerStreamSecondMs / steady);
        }
        std::printf("%4d %8.2f %8.2f %6.0f%% %16s %14.2f %14s %7ld %9ld %6ld %9.2f %17.1f%s%s%s\n",
                    n, client.cpuPerStreamSecondMs, handle.cpuPerStreamSecondMs,
                    handle.kernelShare * 100.0, ffmpegText,
                    handle.cpuPerStreamSecondMs / client.cpuPerStreamSecondMs, ffmpegRatio,
                    handle.minFrames, handle.expected, handle.drops, handle.memoryPerHandleMb,
                    handle.switchesPerHandleSecond, held ? "" : "  (handles not held)",
                    Held(client) ? "" : "  (client lost pictures)",
                    peers < n ? "  (ffmpeg: 64 processes)" : "");
        std::fflush(stdout);
    }
}

// ---- 6. wake-ups of idle handles
// -----------------------------------------------------------------

void IdleFigures(const std::string& simulator, const std::string& media, int n) {
    constexpr double kWindow = 5.0;
    std::printf(
        "\n== wake-ups of idle handles: %d handles connected, the device stopped sending "
        "after 10 frames; %.0f s window inside the 10 s before the stall report\n",
        n, kWindow);
    bench::SimulatorProcess device(simulator, media, false, {"--fault", "stall=10"});
    if (!device.ok()) {
        std::printf("simulator did not start\n");
        return;
    }
    // The process's own threads without any handle, over the same window.
    std::map<long, long> base0 = bench::ThreadSwitches();
    double b0 = bench::NowSeconds();
    Pause(kWindow);
    long base = SwitchesBetween(base0, bench::ThreadSwitches());
    double baseRate = static_cast<double>(base) / (bench::NowSeconds() - b0);

    ResetCounters();
    std::vector<int32_t> handles;
    for (int i = 0; i < n; ++i) {
        DeviceLoginInfo login =
            Login(device.rtspPort(), device.httpPort(), static_cast<uint32_t>(i));
        int32_t h = NET_ClientStart(&login, OnHandleStream);
        if (h != -1 && h != 0) handles.push_back(h);
    }
    WaitUntil([&] { return g_counters.linkOk.load() >= n; }, kConnectLimitS);
    Pause(1.5);
    std::map<long, long> switches0 = bench::ThreadSwitches();
    double cpu0 = bench::SelfCpuSeconds(), t0 = bench::NowSeconds();
    Pause(kWindow);
    double cpu1 = bench::SelfCpuSeconds(), t1 = bench::NowSeconds();
    std::vector<long> perThread;
    long total = SwitchesBetween(switches0, bench::ThreadSwitches(), &perThread);
    for (int32_t h : handles) NET_ClientStop(h);
    double seconds = t1 - t0;
    if (g_counters.linkOk.load() < n)
        std::printf("(only %d of %d connected)\n", g_counters.linkOk.load(), n);
    std::printf(
        "wake-ups per second per idle handle: %.1f (process without handles: %.1f/s); "
        "CPU %.3f ms per handle-second\n",
        (static_cast<double>(total) / seconds - baseRate) / n, baseRate,
        (cpu1 - cpu0) * 1000.0 / (seconds * n));
    const double edges[] = {1, 5, 20, 60, 150};
    int buckets[6] = {};
    for (long count : perThread) {
        double rate = static_cast<double>(count) / seconds;
        int b = 0;
        while (b < 5 && rate >= edges[b]) ++b;
        buckets[b]++;
    }
    std::printf(
        "threads by wake-ups per second: <1: %d, 1-5: %d, 5-20: %d, 20-60: %d, 60-150: "
        "%d, >=150: %d\n",
        buckets[0], buckets[1], buckets[2], buckets[3], buckets[4], buckets[5]);
}

// ---- 7. many handles on two cores --------------------------------------------------------------

void PinnedFigures(const std::string& simulator, const std::string& media, int n, double seconds) {
    std::printf(
        "\n== %d live handles without a window on cores 0 and 1 (the simulator on the "
        "others), %.0f s window\n",
        n, seconds);
    std::fflush(stdout);
    SimulatorFarm farm(simulator, media, n);
    if (!farm.ok()) {
        std::printf("simulator did not start\n");
        return;
    }
    cpu_set_t cores;
    CPU_ZERO(&cores);
    CPU_SET(0, &cores);
    CPU_SET(1, &cores);
    // Threads made from now on inherit the mask of the thread that makes them.
    if (sched_setaffinity(0, sizeof cores, &cores) != 0) {
        std::printf("could not pin to cores 0 and 1\n");
        return;
    }
    NET_Startup();
    HandlesResult r = RunHandles(farm.endpoints(), n, false, seconds);
    NET_Cleanup();
    // Held: every frame of the window came in it, none dropped, and no handle was still working
    // off frames held up before it (real time kept).
    const bool inTime = r.maxFrames <= r.expected + r.expected / 20 + 2;
    const bool held = r.connected && r.drops == 0 && r.minFrames >= r.expected - 2 && inTime;
    std::printf(
        "N %d: frames/handle %ld to %ld of %ld expected, drops %ld, CPU %.2f ms per "
        "stream-second (%.0f%% of the two cores), %.2f MB per handle, %s\n",
        n, r.minFrames, r.maxFrames, r.expected, r.drops, r.cpuPerStreamSecondMs,
        r.cpuPerStreamSecondMs * n / 20.0, r.memoryPerHandleMb,
        held ? "held"
             : (inTime ? "not held"
                       : "not held (behind real time: frames held up before the "
                         "window came in it)"));
}

// ---- 3. latency and 4. time to the first frame -------------------------------------------------

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void LatencyFigures(const std::string& media, const std::string& simulator, double seconds) {
    std::printf("\n== latency: the simulator sends a frame -> the StreamCallback receives it\n");
    std::mutex sentMutex;
    std::vector<double> sent;
    devsim::DeviceConfig config;
    config.mediaDir = media;
    config.videoFrameSent = [&](uint64_t number, std::chrono::steady_clock::time_point when) {
        std::lock_guard<std::mutex> g(sentMutex);
        if (number == sent.size())
            sent.push_back(std::chrono::duration<double>(when.time_since_epoch()).count());
    };
    devsim::Device device(config);
    std::string error;
    if (!device.start(&error)) {
        std::printf("simulator did not start: %s\n", error.c_str());
        return;
    }
    ResetCounters();
    DeviceLoginInfo login = Login(device.rtspPort(), device.httpPort(), 0);
    double start = bench::NowSeconds();
    int32_t h = NET_ClientStart(&login, OnHandleStream);
    Pause(seconds);
    NET_ClientStop(h);
    std::vector<double> latencies;
    double firstFrame = 0;
    {
        std::lock_guard<std::mutex> g(g_counters.mutex);
        std::lock_guard<std::mutex> s(sentMutex);
        size_t n = std::min(sent.size(), g_counters.arrivals.size());
        for (size_t i = 0; i < n; ++i)
            latencies.push_back((g_counters.arrivals[i] - sent[i]) * 1000);
        firstFrame = g_counters.firstFrame;
    }
    std::printf("frames %zu: median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n",
                latencies.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.99),
                Percentile(latencies, 1.0));
    std::vector<size_t> order(latencies.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t x, size_t y) { return latencies[x] > latencies[y]; });
    std::printf("slowest frames (number: ms):");
    for (size_t i = 0; i < std::min<size_t>(5, order.size()); ++i)
        std::printf(" %zu: %.2f", order[i], latencies[order[i]]);
    std::printf("\n");

    std::printf("\n== time from start to the first frame (median of 5)\n");
    std::vector<double> ours, theirs;
    if (firstFrame > 0) ours.push_back((firstFrame - start) * 1000);
    for (int i = 0; i < 4; ++i) {
        ResetCounters();
        double t0 = bench::NowSeconds();
        int32_t handle = NET_ClientStart(&login, OnHandleStream);
        for (int k = 0; k < 200 && g_counters.video[0].load() == 0; ++k) Pause(0.005);
        double t1 = bench::NowSeconds();
        NET_ClientStop(handle);
        if (g_counters.video[0].load() > 0) ours.push_back((t1 - t0) * 1000);
    }
    bench::SimulatorProcess plain(simulator, media, false);
    if (plain.ok()) {
        std::string url = "rtsp://" + std::string(kUser) + ":" + kPassword +
                          "@127.0.0.1:" + std::to_string(plain.rtspPort()) + "/" +
                          std::to_string(kStream1080p);
        for (int i = 0; i < 5; ++i) {
            double t0 = bench::NowSeconds();
            trelvik_test::ChildProcess probe(
                {"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0",
                 "-show_entries", "frame=pts", "-read_intervals", "%+#1", "-of", "csv", url},
                true);
            if (probe.started() && probe.Wait(nullptr) == 0)
                theirs.push_back((bench::NowSeconds() - t0) * 1000);
        }
    }
    std::printf("NET_ClientStart to the first frame: %.1f ms (%zu runs)\n", Percentile(ours, 0.5),
                ours.size());
    if (!theirs.empty())
        std::printf(
            "ffprobe to its first frame (process start included): %.1f ms; ratio ours/"
            "ffprobe %.2f\n",
            Percentile(theirs, 0.5), Percentile(ours, 0.5) / Percentile(theirs, 0.5));
    else
        std::printf("ffprobe not available: no comparison\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            options.seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--max") == 0)
            options.maxStreams = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--side-seconds") == 0)
            options.sideSeconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--side-max") == 0)
            options.sideMax = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--only") == 0)
            options.only = argv[++i];
        else if (std::strcmp(argv[i], "--pinned") == 0)
            options.pinned = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--alarm") == 0)
            options.alarmPolling = std::atoi(argv[++i]) != 0;
    }
    const std::string media = TRELVIK_CLIP_DIR;
    const std::string simulator = TRELVIK_DEVSIM_PATH;
    auto wanted = [&](const char* name) { return options.only.empty() || options.only == name; };
    if (options.pinned > 0) {
        NET_SetLogCallback(OnLogLine, NET_LOG_ERROR, nullptr);
        PinnedFigures(simulator, media, std::min(options.pinned, kMaxHandles), options.sideSeconds);
        NET_SetLogCallback(nullptr, NET_LOG_ERROR, nullptr);
        return 0;
    }
    NET_Startup();
    NET_SetLogCallback(OnLogLine, NET_LOG_ERROR, nullptr);
    if (!options.alarmPolling) {
        NET_SetAlarm(0, 1000);
        std::printf("(alarm polling off)\n");
    }
    if (wanted("clients")) ClientFigures(simulator, media, options);
    if (wanted("handles")) HandleFigures(simulator, media, options);
    if (wanted("side")) SideBySideFigures(simulator, media, options);
    if (wanted("idle")) IdleFigures(simulator, media, 16);
    if (wanted("latency")) LatencyFigures(media, simulator, std::max(options.seconds, 10.0));
    NET_SetLogCallback(nullptr, NET_LOG_ERROR, nullptr);
    NET_Cleanup();
    return 0;
}
