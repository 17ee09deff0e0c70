// Loopback ports that misbehave on purpose, for connect tests. Both stay on 127.0.0.1.
//
// RefusingPort: a port bound but not listening; a connect to it is refused at once.
// SilentPort: a listening port whose accept queue is full and never drained, so the kernel drops
//   every further connection request: a connect to it is never answered and runs into its own
//   time-out, like a host that does not answer.
// Each holds its sockets for its lifetime; used from the test's own thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/socket.h"

namespace trelvik_test {

class RefusingPort {
  public:
    RefusingPort();
    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }

  private:
    platform::UniqueSocket bound_;
    uint16_t port_ = 0;
};

class SilentPort {
  public:
    // Most filler connections tried before giving up (the queue holds one with backlog 0).
    static constexpr int kMaxFillers = 8;
    // How long a filler connect may take on loopback before it counts as unanswered.
    static constexpr int kFillerAnswerMs = 200;

    SilentPort();
    // True when the queue is full: the last filler connect went unanswered.
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }

  private:
    platform::UniqueSocket listener_;
    std::vector<platform::UniqueSocket> fillers_;
    uint16_t port_ = 0;
    bool ok_ = false;
};

}  // namespace trelvik_test
