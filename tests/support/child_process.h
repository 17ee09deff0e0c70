// ChildProcess: a program that a test or a benchmark starts (a real peer, the simulator binary,
// ffmpeg), with its standard output on a pipe read line by line and its standard input on a pipe
// that stays open until Terminate (a peer may end when its input ends). The destructor ends the
// program and reaps it, so no child outlives its owner. Used from one thread.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace trelvik_test {

class ChildProcess {
  public:
    // How long Terminate waits after SIGTERM before it kills.
    static constexpr int kGraceMs = 2000;

    // Starts argv[0] (searched on PATH) with the arguments. With quietStderr its standard error
    // goes to /dev/null, else it shares ours.
    explicit ChildProcess(const std::vector<std::string>& argv, bool quietStderr = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Its process id while it runs (not yet reaped); -1 otherwise.
    pid_t pid() const { return pid_ > 0 ? pid_ : -1; }
    // The next line of standard output (without its newline) within timeoutMs; false on time-out
    // or when the output ended first.
    bool ReadLine(int timeoutMs, std::string* line);
    // Lines until one equals `marker` (the lines before it go to *lines when given); false when
    // it did not come within timeoutMs.
    bool ReadUntil(const std::string& marker, int timeoutMs, std::vector<std::string>* lines);
    // Waits for the program to end; its resource usage (CPU time) in *usage when given. The wait
    // status, or -1 when it was not started or is already reaped.
    int Wait(rusage* usage);
    // Closes its input, sends SIGTERM, kills it when it has not ended within kGraceMs, reaps it.
    void Terminate();
    // Ends it at once (SIGKILL), as a device losing power would, and reaps it.
    void Kill();

  private:
    void CloseInput();

    pid_t pid_ = -1;
    int in_ = -1;   // write end of its standard input
    int out_ = -1;  // read end of its standard output
    std::string pending_;
};

// Everything the shell command writes to its standard output (bounded to 64 MiB). Its wait
// status goes to *status when given (-1 when it could not be started).
std::vector<uint8_t> CommandOutput(const std::string& command, int* status = nullptr);

}  // namespace trelvik_test
