// 1. the RTSP client alone: N streams over TCP and UDP, CPU per stream-second, the largest N
// held without a lost picture, and ffmpeg's CPU for the same stream as a ratio.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "live/live_client.h"
#include "rtsp/loop_pool.h"
#include "streams_bench.h"

namespace streams_bench {

namespace {

// Measures how many streams the RTSP client holds on its own and what each one costs in CPU,
// switches, threads and memory. RunClients gives every client its own ClientCounter as callback
// owner, CountNal and OnClientStatus write to it, and the driver compares readings taken before
// and after a timed pause. The clients keep raw pointers to the counters, so the counters have to
// outlive them. ClientFigures doubles the number of streams per transport until Held fails, then
// sets one unscrambled stream against RunFfmpeg.
struct ClientCounter {
    std::atomic<long> pictures{0};
    std::atomic<int> status{1};  // 1 none yet, 0 success, -1 failure
};

void CountNal(int kind, int, const uint8_t* data, int length, const rtsp_access::FrameTiming*,
              void* owner) {
    // One picture per NAL unit of a coded slice whose first macroblock is 0.
    if (kind != 0 || length < 2) return;
    // The low five bits of an H.264 NAL header are its type: 0x65 gives 5 (a slice of an IDR
    // picture), 0x41 gives 1 (a slice of another picture).
    int type = data[0] & 0x1F;
    // The slice header begins with the first macroblock's number in Exp-Golomb code, where 0 is
    // the single bit 1. A set top bit therefore marks the first slice of a picture, and the
    // further slices of the same picture add nothing.
    if ((type == 1 || type == 5) && (data[1] & 0x80) != 0)
        static_cast<ClientCounter*>(owner)->pictures++;
}

void OnClientStatus(int, int* result, void* owner) {
    static_cast<ClientCounter*>(owner)->status = *result;
}

}  // namespace

StreamsResult RunClients(const Endpoints& at, int n, int transport, double seconds) {
    // Declared before the clients so that an early return destroys the clients first. Each counter
    // is allocated separately, so its address stays valid while the vector grows.
    std::vector<std::unique_ptr<ClientCounter>> counters;
    std::vector<std::unique_ptr<rtsp_access::LiveClient>> clients;
    StreamsResult result;
    rtsp::EventLoops().join();  // no client is left: the loop threads count with this run
    ::malloc_trim(0);
    // Both baselines are read before the first client exists, so threads and memory that come with
    // the clients are charged to them.
    const long rss0 = bench::ResidentBytes();
    const int threads0 = bench::ThreadCount();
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
    // The limit grows with n: 20 s plus 50 ms a stream, so 70 s for 1000. Running out of time does
    // not end the run; the status check after the window sets `connected`.
    WaitUntil(
        [&] {
            return std::all_of(counters.begin(), counters.end(),
                               [](auto& c) { return c->status.load() == 0; });
        },
        kConnectLimitS + n / 20.0);
    Pause(1.0);  // let every stream settle
    std::vector<long> before;
    for (auto& c : counters) before.push_back(c->pictures.load());
    std::map<long, long> voluntary0 = bench::ThreadSwitches(true);
    double cpu0 = bench::SelfCpuSeconds(), t0 = bench::NowSeconds();
    Pause(seconds);
    double cpu1 = bench::SelfCpuSeconds(), t1 = bench::NowSeconds();
    result.voluntaryPerStreamSecond =
        static_cast<double>(SwitchesBetween(voluntary0, bench::ThreadSwitches(true))) /
        ((t1 - t0) * n);
    result.threadsPerStream = static_cast<double>(bench::ThreadCount() - threads0) / n;
    ::malloc_trim(0);
    result.memoryPerStreamMb =
        static_cast<double>(bench::ResidentBytes() - rss0) / n / (1024.0 * 1024.0);
    // A start value above any real count, so the first stream's difference replaces it.
    result.minPictures = 1L << 40;
    for (size_t i = 0; i < counters.size(); ++i)
        result.minPictures = std::min(result.minPictures, counters[i]->pictures.load() - before[i]);
    result.expected = static_cast<long>((t1 - t0) * kFps);
    result.connected = std::all_of(counters.begin(), counters.end(),
                                   [](auto& c) { return c->status.load() == 0; });
    // CPU time is spread over stream-seconds: 0.5 s of CPU for 10 streams over 5 s is 500 / 50 =
    // 10 ms.
    result.cpuPerStreamSecondMs = (cpu1 - cpu0) * 1000.0 / ((t1 - t0) * n);
    for (auto& c : clients) c->Stop();
    clients.clear();
    return result;
}

// Two pictures of slack allow for the edges of the window: 5 s at 25 fps expects 125, and 123
// still passes.
bool Held(const StreamsResult& r) { return r.connected && r.minPictures >= r.expected - 2; }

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
    // The clients share the process's event loops (one per usable CPU): threads per stream fall
    // with N.
    std::printf("%-9s %4s %16s %10s %26s %15s\n", "transport", "N", "pictures/stream", "expected",
                "client CPU ms/stream-second", "threads/stream");
    for (int transport : {1, 0}) {
        const char* name = transport == 1 ? "tcp" : "udp";
        int largest = 0;
        // Only powers of two are tried, so a limit of 40 ends at 32 and the largest N printed is a
        // power of two.
        for (int n = 1; n <= o.maxStreams; n *= 2) {
            StreamsResult r =
                RunClients({{keyed.rtspPort(), keyed.httpPort()}}, n, transport, o.seconds);
            std::printf("%-9s %4d %16ld %10ld %26.2f %15.3f%s\n", name, n, r.minPictures,
                        r.expected, r.cpuPerStreamSecondMs, r.threadsPerStream,
                        Held(r) ? "" : "  (pictures lost)");
            std::fflush(stdout);
            if (!Held(r)) break;
            largest = n;
        }
        std::printf("largest N held without a lost picture over %s: %d (of at most %d tried)\n",
                    name, largest, o.maxStreams);
    }
    // The peer comparison uses a second simulator without scrambling, and both sides read from it
    // one after the other.
    bench::SimulatorProcess plain(simulator, media, false);
    if (!plain.ok()) return;
    const Endpoints at = {{plain.rtspPort(), plain.httpPort()}};
    StreamsResult ours = RunClients(at, 1, 1, o.seconds);
    PeerResult ffmpeg = RunFfmpeg(at, 1, o.seconds);
    if (ffmpeg.measured) {
        std::printf(
            "one unscrambled stream over tcp: ours %.2f ms, ffmpeg -c copy %.2f ms of CPU "
            "per stream-second (once running); ratio ours/ffmpeg %.2f\n",
            ours.cpuPerStreamSecondMs, ffmpeg.cpuPerStreamSecondMs,
            ours.cpuPerStreamSecondMs / ffmpeg.cpuPerStreamSecondMs);
    } else {
        std::printf("ffmpeg not measured (%s): no comparison\n", ffmpeg.note.c_str());
    }
}

}  // namespace streams_bench
