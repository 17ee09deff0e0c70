/*
 * Reads and writes a non-blocking socket with time limits, and gives up soon after the shared stop
 * flag is set. Reads and writes first go through waitFor(), then transfer what the socket takes
 * and loop for the rest. Once the descriptor is closed or released, fd_ is -1: waits then report
 * Closed and further closes do nothing.
 */
#include "socket_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace devsim {
namespace {
constexpr int kSliceMs = 50;  // longest single poll: bounds how late a stop is noticed
}

bool setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

SocketIo::SocketIo(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {
    if (fd_ >= 0) setNonBlocking(fd_);
}

SocketIo::~SocketIo() { closeGraceful(); }

// The deadline is fixed once and the wait is cut into slices: 120 ms becomes polls of about 50, 50
// and 20 ms, with the stop flag checked before each. A timeout of 0 or less still polls once,
// without blocking.
Io SocketIo::waitFor(short events, int timeoutMs) {
    if (fd_ < 0) return Io::Closed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (stopping_.load()) return Io::Stopped;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 && timeoutMs > 0) return Io::Timeout;
        pollfd p{fd_, events, 0};
        const int slice =
            static_cast<int>(std::min<long long>(std::max<long long>(left, 0), kSliceMs));
        const int r = poll(&p, 1, slice);
        if (r < 0 && errno != EINTR) return Io::Closed;
        if (r > 0) {
            // The requested event is tested before the hang-up bits, so data that arrived ahead of
            // the peer's close can still be read.
            if ((p.revents & events) != 0) return Io::Ok;
            if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Io::Closed;
        }
        if (timeoutMs <= 0) return Io::Timeout;
    }
}

Io SocketIo::waitReadable(int timeoutMs) { return waitFor(POLLIN, timeoutMs); }

// Each pass starts a new timeout, so a peer that keeps sending slowly can hold the call far longer
// than timeoutMs. On any result but Ok, out may be partly filled and the count is not reported.
Io SocketIo::readExact(uint8_t* out, size_t n, int timeoutMs) {
    size_t got = 0;
    while (got < n) {
        const Io w = waitFor(POLLIN, timeoutMs);
        if (w != Io::Ok) return w;
        const ssize_t r = recv(fd_, out + got, n - got, 0);
        if (r == 0) return Io::Closed;
        if (r < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return Io::Closed;
        }
        got += static_cast<size_t>(r);
    }
    return Io::Ok;
}

bool SocketIo::sleepInterruptible(uint32_t ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (stopping_.load()) return false;
        const auto left = deadline - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            left, std::chrono::milliseconds(kSliceMs)));
    }
    return !stopping_.load();
}

Io SocketIo::writeAll(const uint8_t* data, size_t n, int timeoutMs, uint32_t trickleMs) {
    size_t sent = 0;
    while (sent < n) {
        const Io w = waitFor(POLLOUT, timeoutMs);
        if (w != Io::Ok) return w;
        const size_t chunk = trickleMs > 0 ? 1 : n - sent;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE,
        // which would by default end the process.
        const ssize_t r = send(fd_, data + sent, chunk, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return Io::Closed;
        }
        sent += static_cast<size_t>(r);
        // The pause falls between bytes only: 3 bytes at 100 ms take two pauses, with none after
        // the last.
        if (trickleMs > 0 && sent < n && !sleepInterruptible(trickleMs)) return Io::Stopped;
    }
    return Io::Ok;
}

void SocketIo::closeGraceful() {
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    fd_ = -1;
}

void SocketIo::closeReset() {
    if (fd_ < 0) return;
    // Linger on with zero seconds makes close() discard unsent data and send a RST. There is no
    // shutdown() first, because that would begin an orderly close.
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    close(fd_);
    fd_ = -1;
}

}  // namespace devsim
