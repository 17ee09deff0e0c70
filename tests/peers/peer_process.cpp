#include "peer_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace peer_test {

PeerProcess::PeerProcess(const std::vector<std::string>& argv, int timeoutMs) {
    int in[2], out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    if (pid_ < 0) return;
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{stdoutFd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c[64];
        ssize_t n = read(stdoutFd_, c, sizeof c);
        if (n <= 0) break;
        line.append(c, static_cast<size_t>(n));
    }
    long port = std::strtol(line.c_str(), nullptr, 10);
    if (port > 0 && port < 65536) port_ = static_cast<uint16_t>(port);
}

PeerProcess::~PeerProcess() {
    if (stdinFd_ >= 0) close(stdinFd_);  // the script ends when its stdin closes
    if (pid_ > 0) {
        int status = 0;
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(20000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (stdoutFd_ >= 0) close(stdoutFd_);
}

std::vector<uint8_t> CommandOutput(const std::string& command) {
    std::vector<uint8_t> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0 && out.size() < (64u << 20))
        out.insert(out.end(), buffer, buffer + n);
    pclose(pipe);
    return out;
}

std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& s) {
    std::vector<std::vector<uint8_t>> units;
    size_t i = 0, start = std::string::npos;
    auto finish = [&](size_t end) {
        if (start == std::string::npos) return;
        while (end > start && s[end - 1] == 0) --end;  // zero bytes of a 4-byte start code
        if (end > start)
            units.emplace_back(s.begin() + static_cast<long>(start),
                               s.begin() + static_cast<long>(end));
    };
    while (i + 2 < s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            finish(i);
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    finish(s.size());
    return units;
}

}  // namespace peer_test
