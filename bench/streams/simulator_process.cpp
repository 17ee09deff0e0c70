#include "simulator_process.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {
namespace {

constexpr int kSimulatorStartMs = 20000;  // until it prints "ready"

std::vector<std::string> SimulatorArguments(const std::string& binary, const std::string& media,
                                            bool streamKey) {
    std::vector<std::string> argv = {binary, "--media", media, "--auth", "digest"};
    if (!streamKey) argv.push_back("--no-key");
    return argv;
}

}  // namespace

SimulatorProcess::SimulatorProcess(const std::string& binary, const std::string& media,
                                   bool streamKey)
    : child_(SimulatorArguments(binary, media, streamKey), true) {
    std::vector<std::string> lines;
    if (!child_.ReadUntil("ready", kSimulatorStartMs, &lines)) return;
    for (const std::string& line : lines) {
        std::sscanf(line.c_str(), "rtsp-port %d", &rtspPort_);
        std::sscanf(line.c_str(), "http-port %d", &httpPort_);
    }
}

double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double SelfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

long ResidentBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    long pages = 0, resident = 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace bench
