// 7. with --pinned N: N live handles on two cores, 0 and 1 (as under taskset -c 0-1), the
// simulators on the other cores: every frame held or not, the share of the two cores used, and
// the threads, switches and memory per handle.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "streams_bench.h"

namespace streams_bench {

void PinnedFigures(const std::string& simulator, const std::string& media, int n, double seconds) {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf(
        "\n== %d live handles without a window on cores 0 and 1 (the simulators on cores 2-%ld), "
        "%.0f s window\n",
        n, cores - 1, seconds);
    std::fflush(stdout);
    // The simulators inherit the mask this process has when it starts them.
    const bool serversApart = cores >= 4 && PinProcess("2-" + std::to_string(cores - 1));
    SimulatorFarm farm(simulator, media, n);
    if (!farm.ok()) {
        std::printf("simulator did not start\n");
        PinProcess("all");
        return;
    }
    // Every thread of the client from now on, the library's pools sized by this mask.
    if (!PinProcess("0,1")) {
        std::printf("could not pin to cores 0 and 1\n");
        PinProcess("all");
        return;
    }
    if (!serversApart) std::printf("(the simulators could not be kept off cores 0 and 1)\n");
    NET_Startup();
    std::vector<int32_t> handles;
    // Once the handles run, this driver thread (which only waits and reads /proc) leaves the
    // two cores: starved there, it would stretch the window it measures. The library's threads
    // stay on them; the driver sleeps through the window.
    cpu_set_t driver;
    CPU_ZERO(&driver);
    for (long c = 2; c < cores; ++c) CPU_SET(static_cast<int>(c), &driver);
    const bool driverApart = cores >= 4;
    HandlesResult r = RunHandles(farm.endpoints(), n, false, seconds, &handles, [&] {
        if (driverApart) sched_setaffinity(0, sizeof driver, &driver);
    });
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(0, &two);
    CPU_SET(1, &two);
    sched_setaffinity(0, sizeof two, &two);  // what stops the handles runs on the two cores
    // Held: every frame of the window came in it, none dropped, and no handle was still working
    // off frames held up before it (real time kept).
    const bool inTime = r.maxFrames <= r.expected + r.expected / 20 + 2;
    const bool held = r.connected && r.drops == 0 && r.minFrames >= r.expected - 2 && inTime;
    std::printf(
        "N %d: frames/handle %ld to %ld of %ld expected, drops %ld, %s; CPU %.2f ms per "
        "stream-second (%.0f%% of the two cores, %.0f%% of it in the kernel)\n",
        n, r.minFrames, r.maxFrames, r.expected, r.drops,
        held ? "every frame held"
             : (inTime ? "NOT every frame held"
                       : "NOT held (behind real time: frames held up before the window came "
                         "in it)"),
        r.cpuPerStreamSecondMs, r.cpuPerStreamSecondMs * n / 20.0, r.kernelShare * 100);
    std::printf(
        "per handle: %.2f threads, %.1f voluntary switches per second, %.2f MB resident\n",
        r.threadsPerHandle, r.voluntaryPerHandleSecond, r.memoryPerHandleMb);
    if (n >= 2000) {
        std::printf("goal: 2000 handles on two cores with every frame: %s\n",
                    held ? "met" : "NOT met");
    } else {
        std::printf("(the goal is 2000 handles on two cores: --pinned 2000)\n");
    }
    std::fflush(stdout);
    // The figures are out before the stop, which two cores that did not hold them make long.
    const double stopStart = bench::NowSeconds();
    for (int32_t h : handles) NET_ClientStop(h);
    NET_Cleanup();
    PinProcess("all");
    std::printf("(the %zu handles stopped in %.1f s)\n", handles.size(),
                bench::NowSeconds() - stopStart);
}

}  // namespace streams_bench
