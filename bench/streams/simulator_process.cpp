/*
 * Starts the device simulator as a child process, learns its ports from its output, and reads CPU,
 * memory and context-switch figures from getrusage and /proc. A SimulatorProcess is usable once
 * WaitReady has parsed both ports. The /proc readers share two helpers, one listing a process's
 * threads and one picking a number from a text file. Threads and processes may vanish between
 * those two steps, so a failed read skips an entry or yields zero instead of stopping the caller.
 */
#include "simulator_process.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench {
namespace {

constexpr int kSimulatorStartMs = 20000;  // until it prints "ready"

std::vector<std::string> SimulatorArguments(const std::string& binary, const std::string& media,
                                            bool streamKey,
                                            const std::vector<std::string>& extraArgs) {
    std::vector<std::string> argv = {binary, "--media", media, "--auth", "digest"};
    if (!streamKey) argv.push_back("--no-key");
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    return argv;
}

}  // namespace

// The result of WaitReady is dropped here, so callers check ok(). With `wait` false both ports
// stay 0, and ok() stays false, until the caller runs WaitReady.
SimulatorProcess::SimulatorProcess(const std::string& binary, const std::string& media,
                                   bool streamKey, const std::vector<std::string>& extraArgs,
                                   bool wait)
    : child_(SimulatorArguments(binary, media, streamKey, extraArgs), true) {
    if (wait) WaitReady();
}

bool SimulatorProcess::WaitReady() {
    std::vector<std::string> lines;
    if (!child_.ReadUntil("ready", kSimulatorStartMs, &lines)) return false;
    for (const std::string& line : lines) {
        // A line that does not match leaves the port as it was, so the two may come in either
        // order among other output; "rtsp-port 8554" sets rtspPort_ to 8554.
        std::sscanf(line.c_str(), "rtsp-port %d", &rtspPort_);
        std::sscanf(line.c_str(), "http-port %d", &httpPort_);
    }
    return ok();
}

double CpuSeconds(const rusage& usage) {
    // The microsecond sum may pass one million without a carry: 1.7 s user and 0.6 s system give 1
    // + 1300000 / 1e6 = 2.3.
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

namespace {

// The numbers after `key` in a /proc text file of `path`; -1 when the key is absent.
long ProcField(const std::string& path, const char* key) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    long value = -1;
    const size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The key must start the line, which keeps "voluntary_ctxt_switches:" from matching inside
        // "nonvoluntary_ctxt_switches:". Keys include the colon, so "Pss:" does not match
        // "Pss_Anon:".
        if (std::strncmp(line, key, keyLength) == 0) {
            value = std::atol(line + keyLength);
            break;
        }
    }
    std::fclose(f);
    return value;
}

// The thread ids of process `pid` ("self" for this one).
std::vector<std::string> Tasks(const std::string& pid) {
    std::vector<std::string> tasks;
    DIR* dir = opendir(("/proc/" + pid + "/task").c_str());
    if (dir == nullptr) return tasks;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') tasks.push_back(entry->d_name);
    closedir(dir);
    return tasks;
}

}  // namespace

std::map<long, long> ThreadSwitches(bool voluntaryOnly) {
    std::map<long, long> switches;
    for (const std::string& tid : Tasks("self")) {
        const std::string path = "/proc/self/task/" + tid + "/status";
        long voluntary = ProcField(path, "voluntary_ctxt_switches:");
        if (voluntary < 0) continue;  // the thread ended meanwhile
        long involuntary = voluntaryOnly ? 0 : ProcField(path, "nonvoluntary_ctxt_switches:");
        // The thread can also end between the two reads; the -1 then counts as 0 rather than
        // lowering the sum.
        switches[std::atol(tid.c_str())] = voluntary + std::max(0L, involuntary);
    }
    return switches;
}

int ThreadCount() { return static_cast<int>(Tasks("self").size()); }

// Ended threads drop out of the sums, so a later sample can be lower than an earlier one. When no
// thread's schedstat can be read, `ok` stays false.
ProcessSample SampleProcess(pid_t pid) {
    ProcessSample sample;
    const std::string base = "/proc/" + std::to_string(pid);
    for (const std::string& tid : Tasks(std::to_string(pid))) {
        FILE* f = std::fopen((base + "/task/" + tid + "/schedstat").c_str(), "r");
        if (f == nullptr) continue;
        unsigned long long ns = 0;
        if (std::fscanf(f, "%llu", &ns) == 1) {
            // The first schedstat field is time on the CPU in nanoseconds: 1500000000 adds 1.5 s.
            sample.cpuSeconds += static_cast<double>(ns) / 1e9;
            ++sample.threads;
        }
        std::fclose(f);
        long voluntary = ProcField(base + "/task/" + tid + "/status", "voluntary_ctxt_switches:");
        if (voluntary > 0) sample.voluntarySwitches += voluntary;
    }
    long pssKb = ProcField(base + "/smaps_rollup", "Pss:");
    sample.proportionalBytes = pssKb > 0 ? pssKb * 1024 : 0;
    sample.ok = sample.threads > 0;
    return sample;
}

long AvailableMemoryBytes() {
    long kb = ProcField("/proc/meminfo", "MemAvailable:");
    return kb > 0 ? kb * 1024 : 0;
}

long ResidentBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    long pages = 0, resident = 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    // statm counts pages, so 2560 resident pages of 4096 bytes give 10485760 bytes.
    return resident * sysconf(_SC_PAGESIZE);
}

// The steady clock's starting point is arbitrary, so only differences between two calls mean
// anything.
double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace bench
