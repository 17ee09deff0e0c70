// Programs the stream benchmarks start: the device simulator in a process of its own (so that
// the client's CPU time is measured alone) and the peers they compare against (ffmpeg, ffprobe).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// A child process with its standard output read line by line.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Lines until one equals `marker` (or timeoutMs passed); false when it never came.
    bool ReadUntil(const std::string& marker, int timeoutMs, std::vector<std::string>* lines);
    // Waits for the end; its resource usage (CPU time) in *usage; the exit status.
    int Wait(rusage* usage);
    void Terminate();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

// The simulator binary started on free loopback ports; its ports read from what it prints.
class SimulatorProcess {
  public:
    // `extra`: further options of the simulator (faults, for instance). With `wait` false the
    // simulator starts and WaitReady reads its ports later (so that several start at once).
    SimulatorProcess(const std::string& binary, const std::string& media, bool streamKey,
                     const std::vector<std::string>& extra = {}, bool wait = true);
    // Reads the ports the simulator prints; false when it did not get ready.
    bool WaitReady();
    bool ok() const { return rtspPort_ > 0 && httpPort_ > 0; }
    int rtspPort() const { return rtspPort_; }
    int httpPort() const { return httpPort_; }

  private:
    ChildProcess child_;
    int rtspPort_ = 0;
    int httpPort_ = 0;
};

// Seconds of CPU (user + system) in a resource usage.
double CpuSeconds(const rusage& usage);
double SelfCpuSeconds();
// Seconds of CPU this process spent in the kernel.
double SelfSystemSeconds();
// Resident memory of this process in bytes.
long ResidentBytes();
// Context switches of every thread of this process so far, by thread id (voluntary plus
// involuntary, from /proc/self/task/*/status).
std::map<long, long> ThreadSwitches();
double NowSeconds();

}  // namespace bench
