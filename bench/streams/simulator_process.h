// The device simulator in a process of its own for the stream benchmarks (so that the client's
// CPU time is measured alone), and the process figures they print: CPU time, resident memory and
// a monotonic clock.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace bench {

// The simulator binary started on free loopback ports; its ports read from what it prints.
class SimulatorProcess {
  public:
    // extraArgs are added to the command line (fixed ports, faults). With `wait` false the
    // simulator starts and WaitReady reads its ports later (so that several start at once).
    SimulatorProcess(const std::string& binary, const std::string& media, bool streamKey,
                     const std::vector<std::string>& extraArgs = {}, bool wait = true);
    // Reads the ports the simulator prints; false when it did not get ready.
    bool WaitReady();
    // Ends the simulator at once, as a device losing power would.
    void Kill() { child_.Kill(); }
    bool ok() const { return rtspPort_ > 0 && httpPort_ > 0; }
    int rtspPort() const { return rtspPort_; }
    int httpPort() const { return httpPort_; }

  private:
    trelvik_test::ChildProcess child_;
    int rtspPort_ = 0;
    int httpPort_ = 0;
};

// Seconds of CPU (user + system) in a resource usage.
double CpuSeconds(const rusage& usage);
double SelfCpuSeconds();
// Seconds of system (kernel) CPU of this process.
double SelfSystemSeconds();
// Context switches (voluntary and not, or voluntary only) of each thread of this process, by
// thread id.
std::map<long, long> ThreadSwitches(bool voluntaryOnly = false);
// Threads of this process now.
int ThreadCount();

// Figures of another running process read from /proc: the CPU time of its present threads
// (schedstat, to the nanosecond), their voluntary context switches, their count, and its
// proportional resident memory (Pss: shared pages split among the processes that map them).
struct ProcessSample {
    bool ok = false;
    double cpuSeconds = 0;
    long voluntarySwitches = 0;
    int threads = 0;
    long proportionalBytes = 0;
};
ProcessSample SampleProcess(pid_t pid);
// MemAvailable of the system, in bytes (0 when unknown).
long AvailableMemoryBytes();
// Resident memory of this process in bytes.
long ResidentBytes();
double NowSeconds();

}  // namespace bench
