// Whole-program figures of the live path against the device simulator's 1080p stream, one file
// a section (streams_*.cpp, shared parts in streams_bench.h):
//  1. the RTSP client alone: N streams over TCP and UDP, CPU per stream-second, the largest N
//     held without a lost picture, and ffmpeg's CPU for the same stream as a ratio;
//  2. N live handles through the C API without a window, decoding on and off: the largest N
//     with no frame dropped by the queue, CPU per stream-second, memory per handle;
//  3. latency from the simulator sending a frame to the StreamCallback receiving it, from a
//     server that writes whole frames and from one that writes each header apart from its
//     packet with Nagle's algorithm on (against delayed acknowledgements);
//  4. time from NET_ClientStart to the first frame, next to ffprobe's on the same URL;
//  5. side by side on one unscrambled stream, N = 1, 16, 64, 256, 1000 (--side-max N stops earlier):
//     the RTSP client alone, live handles without a window and ffmpeg -c copy in the same run,
//     CPU per stream-second, voluntary switches, threads and memory per stream (medians of
//     --side-runs rounds; clients pinned to --client-cores, simulators to --server-cores), each
//     ratio with its goal's verdict beside it;
//  6. wake-ups per second of an idle handle (connected, the device sends nothing);
//  7. with --pinned N: N live handles on cores 0 and 1 (the simulators on the others).
// Goals are printed beside their figures ("met" / "NOT met"), never asserted.
// Usage: bench_streams [--seconds S] [--max N] [--side-seconds S] [--side-max N]
//                      [--side-runs R] [--client-cores LIST] [--server-cores LIST ("" no pins)]
//                      [--only clients|handles|side|idle|latency] [--pinned N]
//                      [--alarm 0|1] (the handles' alarm polling, on by default)
#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "streams_bench.h"
#include "trelvik/netsdk.h"

namespace streams_bench {

std::string Url(int port) {
    return "rtsp://127.0.0.1:" + std::to_string(port) + "/" + std::to_string(kStream1080p);
}

void Pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

namespace {

bool ParseCores(const std::string& list, cpu_set_t* cores) {
    CPU_ZERO(cores);
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    std::stringstream items(list);
    std::string item;
    bool any = false;
    while (std::getline(items, item, ',')) {
        int first = -1, last = -1;
        if (std::sscanf(item.c_str(), "%d-%d", &first, &last) != 2) last = first = std::atoi(item.c_str());
        if (item.empty() || first < 0 || last < first || last >= count) return false;
        for (int c = first; c <= last; ++c) CPU_SET(c, cores);
        any = true;
    }
    return any;
}

void PinThreads(const cpu_set_t& cores) {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return;
    while (dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.')
            sched_setaffinity(static_cast<pid_t>(std::atol(entry->d_name)), sizeof cores, &cores);
    closedir(tasks);
}

}  // namespace

bool PinProcess(const std::string& cores) {
    cpu_set_t set;
    if (cores.empty()) return false;
    if (cores == "all") {
        CPU_ZERO(&set);
        for (long c = 0; c < sysconf(_SC_NPROCESSORS_ONLN); ++c) CPU_SET(c, &set);
    } else if (!ParseCores(cores, &set)) {
        return false;
    }
    PinThreads(set);
    return true;
}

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
        else if (std::strcmp(argv[i], "--side-runs") == 0)
            options.sideRuns = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--client-cores") == 0)
            options.clientCores = argv[++i];
        else if (std::strcmp(argv[i], "--server-cores") == 0)
            options.serverCores = argv[++i];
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
