// 3. latency from the simulator sending a frame to the StreamCallback receiving it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "devsim/device.h"
#include "streams_bench.h"

namespace streams_bench {

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

namespace {

struct LatencyRun {
    std::vector<double> latencies;  // ms, frame by frame
    DeviceLoginInfo login{};
    double start = 0;
    double firstFrame = 0;
    bool ok = false;
};

// One handle on an in-process simulator for `seconds`: each video frame's time from the
// simulator writing its last packet to the StreamCallback receiving it.
LatencyRun MeasureLatency(const std::string& media, bool splitInterleaved, double seconds) {
    LatencyRun run;
    std::mutex sentMutex;
    std::vector<double> sent;
    devsim::DeviceConfig config;
    config.mediaDir = media;
    config.faults.splitInterleaved = splitInterleaved;
    config.videoFrameSent = [&](uint64_t number, std::chrono::steady_clock::time_point when) {
        std::lock_guard<std::mutex> g(sentMutex);
        if (number == sent.size())
            sent.push_back(std::chrono::duration<double>(when.time_since_epoch()).count());
    };
    devsim::Device device(config);
    std::string error;
    if (!device.start(&error)) {
        std::printf("simulator did not start: %s\n", error.c_str());
        return run;
    }
    ResetCounters();
    run.login = Login(device.rtspPort(), device.httpPort(), 0);
    run.start = bench::NowSeconds();
    int32_t h = NET_ClientStart(&run.login, OnHandleStream);
    Pause(seconds);
    NET_ClientStop(h);
    std::lock_guard<std::mutex> g(g_counters.mutex);
    std::lock_guard<std::mutex> s(sentMutex);
    size_t n = std::min(sent.size(), g_counters.arrivals.size());
    for (size_t i = 0; i < n; ++i)
        run.latencies.push_back((g_counters.arrivals[i] - sent[i]) * 1000);
    run.firstFrame = g_counters.firstFrame;
    run.ok = true;
    return run;
}

// goalP99Ms > 0: the goal for the 99th percentile, printed beside it (not asserted).
void PrintLatency(const char* server, const std::vector<double>& latencies, double goalP99Ms = 0) {
    size_t late = 0;
    for (double ms : latencies) late += ms > 10.0 ? 1 : 0;
    const double p99 = Percentile(latencies, 0.99);
    char goal[64] = "";
    if (goalP99Ms > 0 && !latencies.empty())
        std::snprintf(goal, sizeof goal, " (goal p99 < %.0f ms: %s)", goalP99Ms,
                      p99 < goalP99Ms ? "met" : "NOT met");
    std::printf(
        "%-47s frames %4zu: median %.2f ms, 99th percentile %.2f ms%s, max %.2f ms, "
        "over 10 ms: %zu\n",
        server, latencies.size(), Percentile(latencies, 0.5), p99, goal,
        Percentile(latencies, 1.0), late);
    std::vector<size_t> order(latencies.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t x, size_t y) { return latencies[x] > latencies[y]; });
    std::printf("%-47s slowest frames (number: ms):", "");
    for (size_t i = 0; i < std::min<size_t>(5, order.size()); ++i)
        std::printf(" %zu: %.2f", order[i], latencies[order[i]]);
    std::printf("\n");
}

}  // namespace

void LatencyFigures(const std::string& media, const std::string& simulator, double seconds) {
    std::printf("\n== latency: the simulator sends a frame -> the StreamCallback receives it\n");
    LatencyRun plain = MeasureLatency(media, false, seconds);
    if (!plain.ok) return;
    PrintLatency("whole frames, TCP_NODELAY:", plain.latencies);
    LatencyRun split = MeasureLatency(media, true, seconds);
    if (split.ok)
        PrintLatency("header apart from packet, Nagle (delayed ack):", split.latencies, 2.0);
    std::fflush(stdout);
    // The first frame against a simulator that still runs.
    devsim::DeviceConfig config;
    config.mediaDir = media;
    devsim::Device device(config);
    std::string error;
    if (!device.start(&error)) return;
    DeviceLoginInfo login = Login(device.rtspPort(), device.httpPort(), 0);
    FirstFrameFigures(media, simulator, login, plain.start, plain.firstFrame);
}

}  // namespace streams_bench
