/*
 * Runs the device simulator as a child process and measures the calling process beside it.
 * Construction launches the child with the composed arguments; the ports become known only when
 * its output has been read up to "ready", either at once or in a later WaitReady call. Until then
 * both ports are 0 and ok() is false. The remaining functions read CPU time, context switches,
 * memory and time, and share no state with the simulator object.
 */
#include "simulator_process.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {
namespace {

constexpr int kSimulatorStartMs = 20000;  // until it prints "ready"

// The caller's arguments go last, after the fixed ones; the soak uses them to restart a killed
// simulator on its earlier ports.
std::vector<std::string> SimulatorArguments(const std::string& binary, const std::string& media,
                                            bool streamKey,
                                            const std::vector<std::string>& extraArgs) {
    std::vector<std::string> argv = {binary, "--media", media, "--auth", "digest"};
    if (!streamKey) argv.push_back("--no-key");
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    return argv;
}

}  // namespace

SimulatorProcess::SimulatorProcess(const std::string& binary, const std::string& media,
                                   bool streamKey, const std::vector<std::string>& extraArgs,
                                   bool wait)
    : child_(SimulatorArguments(binary, media, streamKey, extraArgs), true) {
    // The result is not passed on here, so callers check ok() after construction.
    if (wait) WaitReady();
}

// Success needs both port lines before "ready"; if one is missing, its port stays 0 and ok()
// fails.
bool SimulatorProcess::WaitReady() {
    std::vector<std::string> lines;
    if (!child_.ReadUntil("ready", kSimulatorStartMs, &lines)) return false;
    for (const std::string& line : lines) {
        std::sscanf(line.c_str(), "rtsp-port %d", &rtspPort_);
        std::sscanf(line.c_str(), "http-port %d", &httpPort_);
    }
    return ok();
}

// Whole seconds and microseconds are summed apart: 1 s 250000 us of user time and 500000 us of
// system time give 1.75.
double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double SelfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

double SelfSystemSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
}

// An empty map means the task directory could not be opened.
std::map<long, long> ThreadSwitches() {
    std::map<long, long> switches;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return switches;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::string path = std::string("/proc/self/task/") + entry->d_name + "/status";
        FILE* f = std::fopen(path.c_str(), "r");
        if (f == nullptr) continue;  // the thread ended meanwhile
        char line[256];
        long total = 0;
        while (std::fgets(line, sizeof line, f) != nullptr) {
            long value = 0;
            // Matching starts at the beginning of the line, so the first pattern does not also
            // take the "nonvoluntary" line and no switch is counted twice.
            if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &value) == 1 ||
                std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &value) == 1)
                total += value;
        }
        std::fclose(f);
        switches[std::atol(entry->d_name)] = total;
    }
    closedir(tasks);
    return switches;
}

long ResidentBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    long pages = 0, resident = 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

// The steady clock has no fixed relation to the date; only differences between two calls mean
// anything.
double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace bench
