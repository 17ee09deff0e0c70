#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

sockaddr_in MakeAddress(uint32_t addressNetworkOrder, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = addressNetworkOrder;
    return address;
}

}  // namespace

// Sockets need no process-wide start-up on this platform, so there is nothing that could fail.
bool EnsureSocketsStarted() { return true; }

int ProtocolByName(const char* name) {
    if (name == nullptr) return -1;
    // getprotobyname reads /etc/protocols, which minimal systems may lack; the names the library
    // uses are fixed, so they are known here first.
    if (std::strcmp(name, "tcp") == 0) return IPPROTO_TCP;
    if (std::strcmp(name, "udp") == 0) return IPPROTO_UDP;
    protoent entry{};
    protoent* result = nullptr;
    char buffer[1024];
    // The reentrant form fills the local buffer instead of shared static storage. An unknown name
    // can return 0 with a null result, hence both tests.
    if (getprotobyname_r(name, &entry, buffer, sizeof buffer, &result) != 0 || result == nullptr)
        return -1;
    return result->p_proto;
}

// SOCK_CLOEXEC sets the flag as the socket is created, so a fork and exec in another thread cannot
// inherit the descriptor in between.
SocketHandle OpenStreamSocket(int protocol) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, protocol);
    return s < 0 ? kInvalidSocket : s;
}

bool OpenStreamPair(SocketHandle* first, SocketHandle* second) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    *first = pair[0];
    *second = pair[1];
    return true;
}

SocketHandle OpenDatagramSocket() {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return s < 0 ? kInvalidSocket : s;
}

int CloseSocket(SocketHandle socket) {
    if (socket == kInvalidSocket) return -1;
    return ::close(socket) == 0 ? 0 : -1;
}

bool SetNonBlocking(SocketHandle socket, bool on) {
    // The current flags are read first so that only O_NONBLOCK changes and the other status flags
    // survive.
    int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(socket, F_SETFL, flags) == 0;
}

bool SetReuseAddress(SocketHandle socket) {
    int one = 1;
    return ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
}

bool SetReceiveBufferSize(SocketHandle socket, int bytes) {
    return ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool SetNoDelay(SocketHandle socket, bool on) {
    int value = on ? 1 : 0;
    return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

// The kernel may leave quick-acknowledge mode by itself, so one call does not hold for the whole
// connection.
bool SetQuickAck(SocketHandle socket) {
#ifdef TCP_QUICKACK
    int one = 1;
    return ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one) == 0;
#else
    (void)socket;
    return false;
#endif
}

uint32_t ParseIpv4(const char* text) {
    if (text == nullptr) return kInvalidAddress;
    in_addr address{};
    if (::inet_pton(AF_INET, text, &address) != 1) return kInvalidAddress;
    return address.s_addr;
}

uint32_t ResolveIpv4(const char* host) {
    if (host == nullptr || *host == '\0') return kInvalidAddress;
    // Numeric text is answered here, without a resolver query that could block.
    uint32_t numeric = ParseIpv4(host);
    if (numeric != kInvalidAddress) return numeric;
    addrinfo hints{};
    // Restricting the family to IPv4 is what makes the sockaddr_in cast of the result below valid.
    // The first address found is taken.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr)
        return kInvalidAddress;
    uint32_t address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return address;
}

bool IsIpv6Text(const char* text) {
    in6_addr address{};
    return text != nullptr && ::inet_pton(AF_INET6, text, &address) == 1;
}

std::string FormatIpv4(uint32_t addressNetworkOrder) {
    in_addr address{};
    address.s_addr = addressNetworkOrder;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// Must be read straight after the failed call, since a later library call may overwrite errno.
int LastSocketError() { return errno; }
bool IsInProgress(int error) {
    return error == EINPROGRESS || error == EWOULDBLOCK || error == EAGAIN;
}
// EAGAIN is what a blocking socket gives when its receive or send time-out expires. IsInProgress
// accepts it too, so the caller must know which mode the socket is in.
bool IsTimedOut(int error) { return error == ETIMEDOUT || error == EAGAIN; }

// On a non-blocking socket -1 with EINPROGRESS means the connection is still being made: wait for
// it with WaitSocket for writing, then ask PendingError for the outcome.
int ConnectIpv4(SocketHandle socket, uint32_t addressNetworkOrder, uint16_t port) {
    sockaddr_in address = MakeAddress(addressNetworkOrder, port);
    int r;
    do {
        r = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}

// 0 means no error is pending. Reading SO_ERROR also clears it, so a second call no longer shows
// the same failure.
int PendingError(SocketHandle socket) {
    int value = -1;
    socklen_t length = sizeof value;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &value, &length) != 0) return -1;
    return value;
}

int BindIpv4(SocketHandle socket, uint32_t addressNetworkOrder, uint16_t port) {
    sockaddr_in address = MakeAddress(addressNetworkOrder, port);
    return ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0
                                                                                            : -1;
}

int ListenOn(SocketHandle socket, int backlog) { return ::listen(socket, backlog) == 0 ? 0 : -1; }

SocketHandle AcceptFrom(SocketHandle listener, uint32_t* address, uint16_t* port) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int s;
    do {
        s = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s < 0) return kInvalidSocket;
    if (address != nullptr) *address = peer.sin_addr.s_addr;
    if (port != nullptr) *port = ntohs(peer.sin_port);
    return s;
}

// May send fewer bytes than asked, and the caller has to send the rest. MSG_NOSIGNAL turns a write
// to a closed connection into an EPIPE error instead of a SIGPIPE that would end the process.
long SendBytes(SocketHandle socket, const void* data, size_t length) {
    ssize_t r;
    do {
        r = ::send(socket, data, length, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

long SendAvailable(SocketHandle socket, const void* data, size_t length) {
    ssize_t r;
    do {
        r = ::send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// On a stream 0 means that the peer has finished sending; -1 leaves the reason in errno.
long ReceiveBytes(SocketHandle socket, void* buffer, size_t capacity) {
    ssize_t r;
    do {
        r = ::recv(socket, buffer, capacity, 0);
    } while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

long SendTo(SocketHandle socket, const void* data, size_t length, uint32_t addressNetworkOrder,
            uint16_t port) {
    sockaddr_in address = MakeAddress(addressNetworkOrder, port);
    ssize_t r;
    do {
        r = ::sendto(socket, data, length, MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

// One call takes one datagram: bytes beyond capacity are dropped, and 0 is an empty datagram, not
// an end. The sender is written only on success.
long ReceiveFrom(SocketHandle socket, void* buffer, size_t capacity, uint32_t* addressNetworkOrder,
                 uint16_t* port) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    ssize_t r;
    do {
        r = ::recvfrom(socket, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&peer), &length);
    } while (r < 0 && errno == EINTR);
    if (r >= 0) {
        if (addressNetworkOrder != nullptr) *addressNetworkOrder = peer.sin_addr.s_addr;
        if (port != nullptr) *port = ntohs(peer.sin_port);
    }
    return static_cast<long>(r);
}

// Ends both directions but keeps the descriptor, which still has to go to CloseSocket.
void ShutdownSocket(SocketHandle socket) {
    if (socket != kInvalidSocket) ::shutdown(socket, SHUT_RDWR);
}

// The peer reads an end of stream, while data it still sends can be received here.
void ShutdownSending(SocketHandle socket) {
    if (socket != kInvalidSocket) ::shutdown(socket, SHUT_WR);
}

// Returns 1 when ready, 0 on time-out or interruption and -1 on failure. A 0 may therefore come
// early, so a caller with a deadline must measure the time itself.
int WaitSocket(SocketHandle socket, WaitFor what, int timeoutMs) {
    if (socket == kInvalidSocket) return -1;
    pollfd entry{socket, static_cast<short>(what == WaitFor::kRead ? POLLIN : POLLOUT), 0};
    int r = ::poll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    if (entry.revents & POLLNVAL) return -1;
    // Error and hang-up count as ready: the next call on the socket reports them.
    return 1;
}

// The port is left untouched on failure, while the text is cleared.
bool LocalIpv4(SocketHandle socket, std::string* text, int* port) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET) {
        if (text != nullptr) text->clear();
        return false;
    }
    if (port != nullptr) *port = ntohs(address.sin_port);
    if (text != nullptr) *text = FormatIpv4(address.sin_addr.s_addr);
    return true;
}

int PollSockets(PollEntry* entries, size_t count, int timeoutMs) {
    std::vector<pollfd> fds(count);
    for (size_t i = 0; i < count; ++i) {
        fds[i].fd = entries[i].socket;
        fds[i].events = static_cast<short>(POLLIN | (entries[i].wantWrite ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    int r = ::poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
    // This return leaves the readable and writable flags as they were, so they count only after a
    // positive result.
    if (r < 0) return errno == EINTR ? 0 : -1;
    for (size_t i = 0; i < count; ++i) {
        // Errors and hang-ups count as readable, so the caller's next receive meets the failure.
        // An entry that asked only for reading thus still learns of a broken connection.
        entries[i].readable = (fds[i].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0;
        entries[i].writable = (fds[i].revents & POLLOUT) != 0;
    }
    return r;
}

// Non-blocking, so neither Signal nor Drain can stall its thread. If creation fails, fd_ is
// negative and both do nothing.
WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
WakeEvent::~WakeEvent() {
    if (fd_ >= 0) ::close(fd_);
}
// Adds 1 to the event's counter. A write refused because the counter is full loses nothing, as the
// descriptor is readable already.
void WakeEvent::Signal() {
    uint64_t one = 1;
    if (fd_ >= 0) {
        ssize_t r = ::write(fd_, &one, sizeof one);
        (void)r;
    }
}
// One read returns the whole counter and resets it: after three signals a single Drain makes the
// descriptor unreadable again. Without it the next poll would return at once.
void WakeEvent::Drain() {
    uint64_t value = 0;
    if (fd_ >= 0) {
        ssize_t r = ::read(fd_, &value, sizeof value);
        (void)r;
    }
}

}  // namespace platform
