/*
 * Wraps the Linux socket calls for TCP over IPv4 and makes waits end when the device stops. A
 * StopEvent is a descriptor polled beside the socket, so one set() wakes the threads waiting in
 * waitFd or pause. Listening sockets are made in two steps, bindTcp then startListening, which
 * listenTcp joins. sendAll builds on waitFd and pause, so a full send buffer or a slow reply does
 * not hold up a stop.
 */
#include "devsim/net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devsim::net {

// Closes the old descriptor first, so it must not be given the one it already holds.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

StopEvent::StopEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// The waits here only poll the counter and do not read it, so the event stays set for later waits
// too.
void StopEvent::set() {
    const uint64_t one = 1;
    if (::write(fd_.get(), &one, sizeof one) < 0) {
        // The counter cannot overflow with one write per stop; nothing else can fail here.
    }
}

bool StopEvent::isSet() const {
    pollfd p{fd_.get(), POLLIN, 0};
    // A timeout of 0 makes this a check that does not wait.
    return ::poll(&p, 1, 0) > 0;
}

bool parseIpv4(const std::string& host, in_addr* out) {
    return ::inet_pton(AF_INET, host.c_str(), out) == 1;
}

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Binds without listening, so the port is held while connects are still refused. Port 0 lets the
// kernel choose one, which localPort then tells.
UniqueFd bindTcp(const std::string& host, uint16_t port, std::string* error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (!parseIpv4(host, &addr.sin_addr)) {
        if (error) *error = "not an IPv4 address: " + host;
        return UniqueFd();
    }
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        if (error) *error = std::string("socket: ") + std::strerror(errno);
        return fd;
    }
    // Lets a restarted simulator bind its port while old connections are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (error)
            *error = "bind " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return UniqueFd();
    }
    return fd;
}

bool startListening(int fd, std::string* error) {
    if (::listen(fd, 64) == 0) return true;
    if (error) *error = std::string("listen: ") + std::strerror(errno);
    return false;
}

// TCP_NODELAY turns Nagle's algorithm off, so small writes do not wait for acknowledgements.
void sendAtOnce(int fd, bool on) {
    const int value = on ? 1 : 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
}

// While corked, the kernel holds back partial segments so that several writes share packets; the
// destructor releases the rest. Only the descriptor's number is kept, so the socket must stay open
// for the object's lifetime.
CorkedSends::CorkedSends(int fd) : fd_(fd) {
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

CorkedSends::~CorkedSends() {
    const int off = 0;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
}

UniqueFd listenTcp(const std::string& host, uint16_t port, std::string* error) {
    UniqueFd fd = bindTcp(host, port, error);
    if (fd.valid() && !startListening(fd.get(), error)) fd.reset();
    return fd;
}

// Returns 0 when the address cannot be read.
uint16_t localPort(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

// A negative timeoutMs waits without limit. A signal restarts the wait with the full timeout.
WaitResult waitFd(int fd, short events, int timeoutMs, const StopEvent& stop) {
    pollfd p[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
    for (;;) {
        const int n = ::poll(p, 2, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return WaitResult::Error;
        if (n == 0) return WaitResult::Timeout;
        // Checked before the socket, so a stop wins when both are ready.
        if (p[1].revents) return WaitResult::Stopped;
        return WaitResult::Ready;  // also on POLLERR/POLLHUP: the next call reports the error
    }
}

bool pause(int timeoutMs, const StopEvent& stop) {
    pollfd p{stop.fd(), POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    // True only when the whole time has passed; a stop or a poll error gives false.
    return n == 0;
}

// On false, part of the data may already be sent. Trickling also pauses after the last byte: 200
// bytes at 50 ms take about 10 seconds.
bool sendAll(int fd, const void* data, std::size_t length, const StopEvent& stop,
             int trickleDelayMs) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const std::size_t chunk = trickleDelayMs > 0 ? 1 : length;
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE.
        const ssize_t n = ::send(fd, p, chunk, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            length -= static_cast<std::size_t>(n);
            if (trickleDelayMs > 0 && !pause(trickleDelayMs, stop)) return false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitFd(fd, POLLOUT, -1, stop) != WaitResult::Ready) return false;
            continue;
        }
        return false;
    }
    return true;
}

void resetConnection(UniqueFd& fd) {
    if (!fd.valid()) return;
    // Lingering for zero seconds makes close drop unsent data and send RST instead of FIN, so it
    // must be set before the descriptor is closed.
    linger lg{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    fd.reset();
}

}  // namespace devsim::net
