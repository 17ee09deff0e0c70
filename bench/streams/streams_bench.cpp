// Whole-program figures of the live path against the device simulator's 1080p stream:
//  1. the RTSP client alone: N streams over TCP and UDP, CPU per stream-second, the largest N
//     held without a lost picture, and ffmpeg's CPU for the same stream as a ratio;
//  2. N live handles through the C API without a window, decoding on and off: the largest N
//     with no frame dropped by the queue, CPU per stream-second, memory per handle;
//  3. latency from the simulator sending a frame to the StreamCallback receiving it;
//  4. time from NET_ClientStart to the first frame, next to ffprobe's on the same URL.
// Usage: bench_streams [--seconds S] [--max N]
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devsim/device.h"
#include "live/live_client.h"
#include "platform/settings.h"
#include "simulator_process.h"
#include "support/child_process.h"
#include "trelvik/netsdk.h"

namespace {

constexpr int kStream1080p = 20;  // the simulator's H.264 1920x1080 stream with AAC
constexpr int kFps = 25;
constexpr char kUser[] = "admin";
constexpr char kPassword[] = "admin123";

struct Options {
    double seconds = 5.0;
    int maxStreams = 32;
};

std::string Url(int port) {
    return "rtsp://127.0.0.1:" + std::to_string(port) + "/" + std::to_string(kStream1080p);
}

void Pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// ---- 1. the RTSP client alone ----------------------------------------------------------------

struct ClientCounter {
    std::atomic<long> pictures{0};
    std::atomic<int> status{1};  // 1 none yet, 0 success, -1 failure
};

void CountNal(int kind, int, const uint8_t* data, int length, void* owner) {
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

StreamsResult RunClients(int port, int n, int transport, double seconds) {
    std::vector<std::unique_ptr<ClientCounter>> counters;
    std::vector<std::unique_ptr<rtsp_access::LiveClient>> clients;
    StreamsResult result;
    for (int i = 0; i < n; ++i) {
        counters.push_back(std::make_unique<ClientCounter>());
        auto client = rtsp_access::CreateOrvRtspClient(Url(port));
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
    for (int i = 0; i < 100; ++i) {
        bool all = std::all_of(counters.begin(), counters.end(),
                               [](auto& c) { return c->status.load() == 0; });
        if (all) break;
        Pause(0.05);
    }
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

double FfmpegCpuPerStreamSecondMs(int port, double seconds) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1f", seconds);
    std::string url = "rtsp://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" +
                      std::to_string(port) + "/" + std::to_string(kStream1080p);
    trelvik_test::ChildProcess ffmpeg(
        {"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-t", duration,
         "-c", "copy", "-f", "null", "-"},
        true);
    if (!ffmpeg.started()) return -1;
    rusage usage{};
    int status = ffmpeg.Wait(&usage);
    if (status != 0) return -1;
    return bench::CpuSeconds(usage) * 1000.0 / seconds;
}

void ClientFigures(const std::string& simulator, const std::string& media, const Options& o) {
    std::printf("== RTSP client alone: %s streams of the simulator (1080p H.264 + AAC, "
                "scrambled), %.0f s windows\n", "N", o.seconds);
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
            StreamsResult r = RunClients(keyed.rtspPort(), n, transport, o.seconds);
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
    StreamsResult ours = RunClients(plain.rtspPort(), 1, 1, o.seconds);
    double ffmpeg = FfmpegCpuPerStreamSecondMs(plain.rtspPort(), o.seconds);
    if (ffmpeg > 0) {
        std::printf("one unscrambled stream over tcp: ours %.2f ms, ffmpeg -c copy %.2f ms of CPU "
                    "per stream-second (its start-up and stream analysis included); ratio "
                    "ours/ffmpeg %.2f\n",
                    ours.cpuPerStreamSecondMs, ffmpeg, ours.cpuPerStreamSecondMs / ffmpeg);
    } else {
        std::printf("ffmpeg not available: no comparison\n");
    }
}

// ---- 2. live handles through the C API ---------------------------------------------------------

struct HandleCounters {
    std::atomic<long> video[256];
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
    if (block.kind != 0 || user >= 256) return;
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

void NET_CALL OnLogLine(int32_t, const char* line, void*) {
    if (std::strstr(line, "que_count >= m_nMaxSize") != nullptr) g_counters.drops++;
}

DeviceLoginInfo Login(int rtspPort, int httpPort, uint32_t user) {
    DeviceLoginInfo login;
    std::memset(&login, 0, sizeof login);
    std::strcpy(login.host, "127.0.0.1");
    login.port = rtspPort;
    login.stream = kStream1080p;
    std::strcpy(login.user, kUser);
    std::strcpy(login.password, kPassword);
    login.transport = 1;
    login.httpPort = static_cast<int16_t>(httpPort);
    login.userValue = user;
    login.messageCallback = OnHandleMessage;
    return login;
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
    long expected = 0;
    long drops = 0;
    double cpuPerStreamSecondMs = 0;
    double memoryPerHandleMb = 0;
};

HandlesResult RunHandles(int rtspPort, int httpPort, int n, bool decode, double seconds) {
    ResetCounters();
    HandlesResult result;
    // Memory that earlier rounds freed goes back to the system first; otherwise its late return
    // shows as a negative figure per handle.
    ::malloc_trim(0);
    long rss0 = bench::ResidentBytes();
    std::vector<int32_t> handles;
    for (int i = 0; i < n; ++i) {
        DeviceLoginInfo login = Login(rtspPort, httpPort, static_cast<uint32_t>(i));
        int32_t h = NET_ClientStart(&login, OnHandleStream);
        if (h == -1 || h == 0) break;
        if (decode) NET_SetDecodeCallback(h, OnDecoded, 0);
        handles.push_back(h);
    }
    for (int i = 0; i < 100 && g_counters.linkOk.load() < n; ++i) Pause(0.05);
    Pause(1.5);
    std::vector<long> before(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) before[static_cast<size_t>(i)] = g_counters.video[i].load();
    long drops0 = g_counters.drops.load();
    double cpu0 = bench::SelfCpuSeconds(), t0 = bench::NowSeconds();
    Pause(seconds);
    double cpu1 = bench::SelfCpuSeconds(), t1 = bench::NowSeconds();
    ::malloc_trim(0);
    long rss1 = bench::ResidentBytes();
    result.connected = g_counters.linkOk.load() >= n && static_cast<int>(handles.size()) == n;
    result.minFrames = 1L << 40;
    for (int i = 0; i < n; ++i)
        result.minFrames =
            std::min(result.minFrames, g_counters.video[i].load() - before[static_cast<size_t>(i)]);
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
    std::printf("%-9s %4s %14s %10s %7s %26s %16s\n", "decoding", "N", "frames/handle",
                "expected", "drops", "CPU ms/stream-second", "MB per handle");
    for (bool decode : {false, true}) {
        const char* name = decode ? "on" : "skipped";
        int largest = 0;
        for (int n = 1; n <= std::min(o.maxStreams, 256); n *= 2) {
            HandlesResult r = RunHandles(device.rtspPort(), device.httpPort(), n, decode, o.seconds);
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
        for (size_t i = 0; i < n; ++i) latencies.push_back((g_counters.arrivals[i] - sent[i]) * 1000);
        firstFrame = g_counters.firstFrame;
    }
    std::printf("frames %zu: median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n",
                latencies.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.99),
                Percentile(latencies, 1.0));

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
        std::string url = "rtsp://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" +
                          std::to_string(plain.rtspPort()) + "/" + std::to_string(kStream1080p);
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
        std::printf("ffprobe to its first frame (process start included): %.1f ms; ratio ours/"
                    "ffprobe %.2f\n",
                    Percentile(theirs, 0.5), Percentile(ours, 0.5) / Percentile(theirs, 0.5));
    else
        std::printf("ffprobe not available: no comparison\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) options.seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--max") == 0) options.maxStreams = std::atoi(argv[++i]);
    }
    const std::string media = TRELVIK_CLIP_DIR;
    const std::string simulator = TRELVIK_DEVSIM_PATH;
    NET_Startup();
    NET_SetLogCallback(OnLogLine, NET_LOG_ERROR, nullptr);
    ClientFigures(simulator, media, options);
    HandleFigures(simulator, media, options);
    LatencyFigures(media, simulator, options.seconds);
    NET_SetLogCallback(nullptr, NET_LOG_ERROR, nullptr);
    NET_Cleanup();
    return 0;
}
