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
    FirstFrameFigures(media, simulator, login, start, firstFrame);
}

}  // namespace streams_bench
