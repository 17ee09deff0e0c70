// 5. side by side on one unscrambled stream, N = 1, 16, 64, 256: the RTSP client alone, live
// handles without a window and ffmpeg -c copy, CPU per stream-second, memory and context
// switches per handle.
#include <algorithm>
#include <cstdio>
#include <string>

#include "streams_bench.h"

namespace streams_bench {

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

}  // namespace streams_bench
