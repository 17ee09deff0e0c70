// 1. the RTSP client alone: N streams over TCP and UDP, CPU per stream-second, the largest N
// held without a lost picture, and ffmpeg's CPU for the same stream as a ratio.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "live/live_client.h"
#include "streams_bench.h"
#include "support/child_process.h"

namespace streams_bench {

namespace {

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

}  // namespace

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

// ffmpeg's CPU per stream-second, start-up included.
double FfmpegCpuPerStreamSecondMs(const Endpoints& at, double seconds, int n) {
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

}  // namespace streams_bench
