// 6. wake-ups per second of an idle handle (connected, the device sends nothing).
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "streams_bench.h"

namespace streams_bench {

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

}  // namespace streams_bench
