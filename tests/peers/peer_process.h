// Test helpers for real peers: a child process whose stdout gives its port (the GStreamer RTSP
// server script), ended and reaped by the destructor; the output of a command (ffmpeg); and the
// split of an Annex B stream into NAL units.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace peer_test {

class PeerProcess {
  public:
    // Starts argv[0] with the arguments; waits at most timeoutMs for its first stdout line.
    PeerProcess(const std::vector<std::string>& argv, int timeoutMs);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The number on the first line; 0 when the process printed none in time.
    uint16_t port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    uint16_t port_ = 0;
};

// Everything the shell command writes to stdout (bounded to 64 MiB).
std::vector<uint8_t> CommandOutput(const std::string& command);
// NAL units of an Annex B stream, without start codes.
std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& stream);

}  // namespace peer_test
