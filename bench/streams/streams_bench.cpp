// Whole-program figures of the live path against the device simulator's 1080p stream, one file
// a section (streams_*.cpp, shared parts in streams_bench.h):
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
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "streams_bench.h"
#include "trelvik/netsdk.h"

namespace streams_bench {

std::string Url(int port) {
    return "rtsp://127.0.0.1:" + std::to_string(port) + "/" + std::to_string(kStream1080p);
}

void Pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

SimulatorFarm::SimulatorFarm(const std::string& binary, const std::string& media, int streams) {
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

}  // namespace streams_bench

using namespace streams_bench;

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
