// One listening TCP service of the simulator (RTSP, HTTP): an accept thread and one thread per
// connection that runs the service's handler. Owned by the Device; stop() joins every thread it
// started. The refuse fault is applied by the accept thread: setRefuse() waits until it has
// closed, reopened or armed the listener, so a test sees the new behaviour on its next connect.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devsim/faults.h"
#include "devsim/net/socket.h"

namespace devsim {

// Connections served at once per service; more are closed as soon as they are accepted.
constexpr std::size_t kMaxConnectionsPerService = 64;

class TcpService {
  public:
    // Runs on a connection thread; returns when the connection is done or the device stops.
    using Handler = std::function<void(net::UniqueFd connection, const sockaddr_in& peer)>;

    TcpService(const net::StopEvent& stop, Handler handler);
    ~TcpService();
    TcpService(const TcpService&) = delete;
    TcpService& operator=(const TcpService&) = delete;

    // Binds (port 0: any free port) and starts the accept thread. The listener is bound when
    // this returns, so connects succeed (they queue) from then on.
    bool start(const std::string& host, uint16_t port, RefuseMode refuse, std::string* error);
    uint16_t port() const { return port_; }
    void setRefuse(RefuseMode mode);
    // The device's stop event must be set before: joins the accept and connection threads.
    void stop();

  private:
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void acceptLoop();
    void applyRefuse();  // accept thread, with mutex_ held
    void acceptOne();
    void reapFinished();

    const net::StopEvent& stop_;
    Handler handler_;
    std::string host_;
    uint16_t port_ = 0;

    std::mutex mutex_;  // guards everything below
    std::condition_variable applied_;
    net::UniqueFd listener_;  // touched by the accept thread only once it runs
    bool listening_ = false;  // false: listener_ only holds the port (the refuse fault)
    RefuseMode wanted_ = RefuseMode::None;
    RefuseMode active_ = RefuseMode::None;
    bool running_ = false;
    net::StopEvent wake_;  // not a stop: re-armed by draining; wakes the accept thread
    std::list<Connection> connections_;
    std::thread acceptThread_;
};

}  // namespace devsim
