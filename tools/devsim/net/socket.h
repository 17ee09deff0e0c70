// Thin RAII helpers over POSIX sockets for the simulator's servers: an owned descriptor, a
// wake-up event that every wait of a device includes (set once at stop), listeners, and
// writes that give up when the device stops. Used by the service and connection threads.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace devsim::net {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// An eventfd that becomes readable for good once set; waits poll it next to their sockets.
class StopEvent {
  public:
    StopEvent();
    void set();
    bool isSet() const;
    int fd() const { return fd_.get(); }

  private:
    UniqueFd fd_;
};

// A TCP socket bound to host:port (port 0: any free port) that does not listen yet: it holds
// the port, and connects to it are refused. Returns an invalid fd on failure.
UniqueFd bindTcp(const std::string& host, uint16_t port, std::string* error);
bool startListening(int fd, std::string* error);
// TCP_NODELAY on a connection: a small send goes out at once instead of waiting for the
// acknowledgement of the one before (with the peer's delayed acknowledgement, up to 40 ms).
// `on` false gives Nagle's algorithm back.
void sendAtOnce(int fd, bool on = true);

// Holds a connection's sends back while it lives (TCP_CORK) and pushes them out together when
// it ends: the packets of one round leave as one burst and without delay.
class CorkedSends {
  public:
    explicit CorkedSends(int fd);
    ~CorkedSends();
    CorkedSends(const CorkedSends&) = delete;
    CorkedSends& operator=(const CorkedSends&) = delete;

  private:
    int fd_;
};
// A TCP listener on host:port (port 0: any free port). Returns an invalid fd on failure.
UniqueFd listenTcp(const std::string& host, uint16_t port, std::string* error);
// The local port a socket is bound to (0 on failure).
uint16_t localPort(int fd);
bool parseIpv4(const std::string& host, in_addr* out);
void setNonBlocking(int fd);

enum class WaitResult { Ready, Timeout, Stopped, Error };
// Waits until fd has any of `events` (POLLIN/POLLOUT), the stop event is set or timeoutMs
// passes (-1: no limit).
WaitResult waitFd(int fd, short events, int timeoutMs, const StopEvent& stop);
// Sleeps timeoutMs unless the device stops first; false when it stopped.
bool pause(int timeoutMs, const StopEvent& stop);

// Writes all bytes to a non-blocking socket, waiting while its buffer is full. With
// trickleDelayMs > 0 every byte goes alone with that pause after it. False on error or stop.
bool sendAll(int fd, const void* data, std::size_t length, const StopEvent& stop,
             int trickleDelayMs = 0);

// Closes with RST instead of FIN.
void resetConnection(UniqueFd& fd);

}  // namespace devsim::net
