// 7. with --pinned N: N live handles on two cores (the simulator runs on the others).
#include <sched.h>

#include <cstdio>
#include <string>

#include "streams_bench.h"

namespace streams_bench {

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

}  // namespace streams_bench
