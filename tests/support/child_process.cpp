/*
 * Runs a program through fork and exec with two pipes, and reads its output in lines under a
 * deadline. A positive pid_ means a child that has not been reaped; Wait, Terminate and Kill reset
 * it after reaping, so a later call cannot signal or wait for a process id that the system has
 * given to another program. CommandOutput is independent of the class and goes through popen.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace trelvik_test {
namespace {

constexpr size_t kMaxCommandOutput = 64u << 20;
constexpr int kReapStepMs = 5;  // how often Terminate looks whether the program has ended

// The result is never negative, because poll would take that as no time limit. Fractions are cut
// off, so 0.6 ms left counts as 0.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool quietStderr) {
    if (argv.empty()) return;
    // Everything the child needs is made before fork: it only calls dup2, close, open and exec.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int input[2], output[2];
    // Close-on-exec drops the original pipe ends in the child, while the copies made by dup2 stay
    // open. Otherwise the child would hold the write end of its own input and never see it end.
    if (pipe2(input, O_CLOEXEC) != 0) return;
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        if (quietStderr) {
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, STDERR_FILENO);
        }
        execvp(args[0], args.data());
        // _exit skips exit handlers and the flushing of stdio buffers copied from the parent,
        // whose output could otherwise appear twice.
        _exit(127);
    }
    // The parent gives up the child's ends; if it kept the write end of the output, ReadLine would
    // never see that output end.
    close(input[0]);
    close(output[1]);
    in_ = input[1];
    out_ = output[0];
    if (pid_ < 0) {
        CloseInput();
        close(out_);
        out_ = -1;
    }
}

ChildProcess::~ChildProcess() {
    Terminate();
    if (out_ >= 0) close(out_);
}

bool ChildProcess::ReadLine(int timeoutMs, std::string* line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (out_ >= 0) {
        // Buffered text is searched before the clock is looked at, so a complete line is returned
        // even with a timeout of 0. If one read brings "a\nb\nc", two calls return a and b, and c
        // waits for its newline; it is not returned if the output ends first.
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            *line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return true;
        }
        pollfd entry{out_, POLLIN, 0};
        const int left = MillisecondsLeft(deadline);
        if (left == 0 || poll(&entry, 1, left) <= 0) return false;
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<size_t>(n));
    }
    return false;
}

bool ChildProcess::ReadUntil(const std::string& marker, int timeoutMs,
                             std::vector<std::string>* lines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    // All lines share one deadline, so each call gets only the time that is left.
    while (ReadLine(MillisecondsLeft(deadline), &line)) {
        if (line == marker) return true;
        if (lines != nullptr) lines->push_back(line);
    }
    return false;
}

int ChildProcess::Wait(rusage* usage) {
    if (pid_ <= 0) return -1;
    int status = 0;
    rusage local{};
    // This blocks without a limit, and the input is closed only afterwards. A program that runs
    // until its input ends, or that is stuck on a full output pipe, does not return from here.
    if (wait4(pid_, &status, 0, &local) != pid_) status = -1;
    if (usage != nullptr) *usage = local;
    pid_ = -1;
    CloseInput();
    return status;
}

void ChildProcess::Terminate() {
    CloseInput();
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGraceMs);
    int status = 0;
    // Zero means the child is still running; its process id or an error ends the loop.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (MillisecondsLeft(deadline) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kReapStepMs));
    }
    pid_ = -1;
}

void ChildProcess::Kill() {
    CloseInput();
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void ChildProcess::CloseInput() {
    if (in_ >= 0) close(in_);
    // Resetting the descriptor makes repeated calls harmless, since its number may be in use again
    // for another file.
    in_ = -1;
}

std::vector<uint8_t> CommandOutput(const std::string& command, int* status) {
    std::vector<uint8_t> out;
    if (status != nullptr) *status = -1;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    uint8_t buffer[65536];
    size_t n;
    // The size is tested before a block is added, so the result can pass the limit by less than
    // one 64 KiB block.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0 && out.size() < kMaxCommandOutput)
        out.insert(out.end(), buffer, buffer + n);
    const int ended = pclose(pipe);
    if (status != nullptr) *status = ended;
    return out;
}

}  // namespace trelvik_test
