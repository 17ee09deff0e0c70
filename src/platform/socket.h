// The socket layer: every byte the library sends or receives passes these functions. IPv4 only;
// hosts are dotted addresses (no name resolution). Sends never raise SIGPIPE. Waits use poll, so
// there is no descriptor limit. Errors are results; LastSocketError gives the errno of the last
// failed call on this thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;
constexpr uint32_t kInvalidAddress = 0xFFFFFFFFu;  // what inet_addr gives for bad text

// The socket layer needs no start-up here; kept so callers need not know that.
bool EnsureSocketsStarted();

// Protocol number of a protocol name ("tcp" gives 6); -1 when unknown.
int ProtocolByName(const char* name);

SocketHandle OpenStreamSocket(int protocol);
// Two connected stream sockets of this process (an in-memory connection); false when the system
// refused them.
bool OpenStreamPair(SocketHandle* first, SocketHandle* second);
SocketHandle OpenDatagramSocket();
// 0, or -1 when the handle was not a socket.
int CloseSocket(SocketHandle socket);
bool SetNonBlocking(SocketHandle socket, bool on);
bool SetReuseAddress(SocketHandle socket);
bool SetReceiveBufferSize(SocketHandle socket, int bytes);
// TCP_NODELAY: small sends go out at once instead of waiting for the peer's acknowledgement.
bool SetNoDelay(SocketHandle socket, bool on);
// Acknowledges what arrives at once for now (TCP_QUICKACK; the system falls back to delayed
// acknowledgements later, so callers set it again before each read). Unsupported: false.
bool SetQuickAck(SocketHandle socket);

// Dotted IPv4 text to an address in network order; kInvalidAddress for anything else.
uint32_t ParseIpv4(const char* text);
std::string FormatIpv4(uint32_t addressNetworkOrder);
// Dotted IPv4 text, or a host name looked up (IPv4 addresses only; blocks for the look-up);
// kInvalidAddress when neither gives an address.
uint32_t ResolveIpv4(const char* host);
// True for IPv6 address text (without brackets).
bool IsIpv6Text(const char* text);

int LastSocketError();
bool IsInProgress(int error);  // a non-blocking connect or I/O that goes on
bool IsTimedOut(int error);

// 0 or -1 (see LastSocketError); port in host order.
int ConnectIpv4(SocketHandle socket, uint32_t addressNetworkOrder, uint16_t port);
// The socket's pending error (SO_ERROR): 0 when none; -1 when it cannot be read.
int PendingError(SocketHandle socket);
int BindIpv4(SocketHandle socket, uint32_t addressNetworkOrder, uint16_t port);
int ListenOn(SocketHandle socket, int backlog);
SocketHandle AcceptFrom(SocketHandle listener, uint32_t* address, uint16_t* port);

// One send/recv call each; their result as the system gives it.
long SendBytes(SocketHandle socket, const void* data, size_t length);
// One send call that never blocks, also on a blocking socket: what fits now, or -1 with
// EAGAIN / EWOULDBLOCK when nothing does.
long SendAvailable(SocketHandle socket, const void* data, size_t length);
// True for the error of a non-blocking call that would have had to wait.
bool IsWouldBlock(int error);
long ReceiveBytes(SocketHandle socket, void* buffer, size_t capacity);
long SendTo(SocketHandle socket, const void* data, size_t length, uint32_t addressNetworkOrder,
            uint16_t port);
long ReceiveFrom(SocketHandle socket, void* buffer, size_t capacity, uint32_t* addressNetworkOrder,
                 uint16_t* port);
// Shuts both directions: wakes a thread blocked in a receive on this socket.
void ShutdownSocket(SocketHandle socket);
// Shuts the sending direction only: the peer reads what was sent, then the end (FIN).
void ShutdownSending(SocketHandle socket);

enum class WaitFor { kRead, kWrite };
// 1 ready, 0 time-out, -1 error or no socket. A negative time-out waits without limit.
int WaitSocket(SocketHandle socket, WaitFor what, int timeoutMs);

// Local address and port of a bound socket; false (and empty text) when it is not IPv4.
bool LocalIpv4(SocketHandle socket, std::string* text, int* port);

// Many sockets at once: fills `ready` (read readiness, error or hang-up) per entry.
struct PollEntry {
    SocketHandle socket;
    bool wantWrite;  // also wait for writability
    bool readable;   // out
    bool writable;   // out
};
// Number of ready entries, 0 on time-out, -1 on error (EINTR counts as 0).
int PollSockets(PollEntry* entries, size_t count, int timeoutMs);

// Owns one socket handle; closes it when destroyed.
class UniqueSocket {
  public:
    UniqueSocket() = default;
    explicit UniqueSocket(SocketHandle socket) : socket_(socket) {}
    ~UniqueSocket() { reset(); }
    UniqueSocket(UniqueSocket&& other) noexcept : socket_(other.release()) {}
    UniqueSocket& operator=(UniqueSocket&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;

    SocketHandle get() const { return socket_; }
    bool valid() const { return socket_ != kInvalidSocket; }
    SocketHandle release() {
        SocketHandle s = socket_;
        socket_ = kInvalidSocket;
        return s;
    }
    void reset(SocketHandle socket = kInvalidSocket) {
        if (socket_ != kInvalidSocket) CloseSocket(socket_);
        socket_ = socket;
    }

  private:
    SocketHandle socket_ = kInvalidSocket;
};

// A wake-up that another thread can signal to end a poll early (an eventfd).
class WakeEvent {
  public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    bool valid() const { return fd_ >= 0; }
    // The handle to include in PollSockets (it becomes readable when signalled).
    SocketHandle handle() const { return fd_; }
    void Signal();
    void Drain();

  private:
    int fd_ = -1;
};

}  // namespace platform
