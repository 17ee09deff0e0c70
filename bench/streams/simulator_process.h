// The device simulator in a process of its own for the stream benchmarks (so that the client's
// CPU time is measured alone), and the process figures they print: CPU time, resident memory and
// a monotonic clock.
#pragma once

#include <sys/resource.h>

#include <string>

#include "support/child_process.h"

namespace bench {

// The simulator binary started on free loopback ports; its ports read from what it prints.
class SimulatorProcess {
  public:
    SimulatorProcess(const std::string& binary, const std::string& media, bool streamKey);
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
// Resident memory of this process in bytes.
long ResidentBytes();
double NowSeconds();

}  // namespace bench
