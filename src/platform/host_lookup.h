// HostLookup: one host name look-up on a thread of its own, so that the thread that asked (an
// RTSP event loop, a start export) never waits on a name server longer than it chooses to.
// Numeric text is done at once without a thread.
//
// Threads: the owner's thread makes, polls and destroys it; the look-up thread writes the result
// under the state's mutex and signals the ready event. The destructor never waits: a look-up
// still running (a slow name server) finishes on its detached thread, which holds the only
// things it uses (the shared state, copies of the name and the look-up function) and frees them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket_address.h"

namespace platform {

class HostLookup {
  public:
    // The look-up itself (LookUpHost, or a test's stand-in); it must stay callable as long as a
    // detached look-up may run it.
    using Function =
        std::function<int(const std::string& host, uint16_t port, std::vector<SocketAddress>*)>;

    HostLookup(const std::string& host, uint16_t port, Function function = LookUpHost);
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // Becomes readable once the look-up is done (watch it on a loop, then call done()).
    SocketHandle readyHandle() const;
    bool done() const;
    // Waits at most timeoutMs for the look-up (a negative time-out waits without limit); true
    // when it is done.
    bool wait(int timeoutMs) const;
    // Once done: 0 and the addresses in the resolver's order, or the reason (LookUpHost's).
    int result(std::vector<SocketAddress>* out) const;

  private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace platform
