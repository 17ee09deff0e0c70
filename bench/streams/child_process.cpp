/*
 * Starts programs with their standard output on a pipe, reads that output line by line up to a
 * marker, and collects the child's exit status and CPU use. The simulator wrapper builds on this:
 * it composes the command line, forks during construction and learns its ports from the lines
 * printed before "ready". A child is reaped once, after which its process id is forgotten, so
 * later waits and terminations do nothing. The free functions at the end take figures of the
 * calling process from getrusage, /proc and the steady clock.
 */
#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

// When pipe or fork fails, pid_ stays or becomes -1 and started() is false. A program that cannot
// be executed still counts as started; it shows as exit code 127 and as an early end of output.
ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, STDERR_FILENO);
        close(pipeFds[0]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(127);
    }
    // The parent's copy of the write end must go, or read would never report the end of output
    // when the child exits.
    close(pipeFds[1]);
    out_ = pipeFds[0];
}

ChildProcess::~ChildProcess() {
    Terminate();
    if (out_ >= 0) close(out_);
}

// The time limit covers the whole call. The marker line is consumed but not stored, and text after
// it stays in pending_ for the next call: "a\nready\nb" stores "a", returns true and keeps "b".
// Lines gathered before a failure remain in *lines.
bool ChildProcess::ReadUntil(const std::string& marker, int timeoutMs,
                             std::vector<std::string>* lines) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (out_ >= 0) {
        size_t newline;
        while ((newline = pending_.find('\n')) != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            if (line == marker) return true;
            if (lines != nullptr) lines->push_back(line);
        }
        // Computed anew for each poll, so a child that keeps printing other lines cannot extend
        // the deadline.
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0) return false;
        pollfd entry{out_, POLLIN, 0};
        if (poll(&entry, 1, left) <= 0) return false;
        ssize_t n = read(out_, buffer, sizeof buffer);
        // Zero means the child closed its output, so the marker can no longer come.
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<size_t>(n));
    }
    return false;
}

// Blocks until the child ends and returns the raw wait status, so exit code 1 comes back as 256
// and needs WEXITSTATUS. Without a child it returns -1 and leaves *usage untouched.
int ChildProcess::Wait(rusage* usage) {
    if (pid_ <= 0) return -1;
    int status = 0;
    rusage local{};
    wait4(pid_, &status, 0, &local);
    if (usage != nullptr) *usage = local;
    // Once reaped, the id may be given to another process, which Terminate must not signal.
    pid_ = -1;
    return status;
}

void ChildProcess::Terminate() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    Wait(nullptr);
}

SimulatorProcess::SimulatorProcess(const std::string& binary, const std::string& media,
                                   bool streamKey, const std::vector<std::string>& extra, bool wait)
    : child_([&] {
          std::vector<std::string> argv = {binary, "--media", media, "--auth", "digest"};
          if (!streamKey) argv.push_back("--no-key");
          argv.insert(argv.end(), extra.begin(), extra.end());
          return argv;
      }()) {
    if (wait) WaitReady();
}

// Each line is tried against both patterns; one that does not match leaves the port as it was.
bool SimulatorProcess::WaitReady() {
    std::vector<std::string> lines;
    if (!child_.ReadUntil("ready", 20000, &lines)) return false;
    for (const std::string& line : lines) {
        std::sscanf(line.c_str(), "rtsp-port %d", &rtspPort_);
        std::sscanf(line.c_str(), "http-port %d", &httpPort_);
    }
    return ok();
}

double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// RUSAGE_SELF covers all threads of this process but not its children, which keeps the simulator's
// CPU time out.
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

// The second field of statm is the resident size in pages: 2560 pages of 4096 bytes give 10485760.
// Zero stands for a failed read.
long ResidentBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    long pages = 0, resident = 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

// The totals count from each thread's start, so a measurement needs the difference of two
// snapshots.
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

double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace bench
