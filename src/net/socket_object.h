// CSocketObject: the one TCP client socket wrapper of the library. The device's protocols connect
// to dotted IPv4 text (Connect(host, port, ms)); the HTTP queries of a URL start connect to a
// resolved address of either family (Connect(address, ms)). A connect with a time-out, single-call
// send and receive, a receive that loops until a fixed number of bytes has arrived, and waits for
// readability and writability. It knows nothing of message formats, never logs and never throws:
// every failure is a result.
//
// Ownership: the object owns its socket and closes it when destroyed. It is neither copyable nor
// movable; holders keep it by value or through a unique_ptr.
//
// Threads: one thread uses an object at a time, with one arranged exception: two-way talk sends
// from one thread while another receives on the same connected socket. For that, the socket
// handle and the closed flag are atomics, and Shutdown wakes a receive or wait blocked on another
// thread. Close and Shutdown are serialised by lifecycleMutex_, so a Shutdown never reaches a
// descriptor number that Close has already given back to the system.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/socket.h"
#include "platform/socket_address.h"

namespace rtsp_access {

// Per-wait time-out of ReceiveExactly until the first Connect replaces it.
constexpr uint32_t kDefaultSocketTimeoutMs = 5000;
// The slowest pace that still counts as a live peer in ReceiveExactly: a read of n bytes may
// take its per-wait time-out plus n bytes at this rate in all, so a peer that trickles a byte
// within each wait cannot hold it for ever.
constexpr uint32_t kExactReadFloorBytesPerSecond = 16384;

// The socket layer is usable (it needs no start-up on this platform).
bool EnsureWinsockStarted();

class CSocketObject {
  public:
    CSocketObject();
    virtual ~CSocketObject();
    CSocketObject(const CSocketObject&) = delete;
    CSocketObject& operator=(const CSocketObject&) = delete;

    // Makes a stream socket for the protocol name ("tcp"; null or empty gives protocol 0). An
    // unknown name gives false and leaves the object as it was. A socket held from before is
    // closed first (callers Close before reuse anyway).
    bool Create(const char* protocol);
    // Switches the socket between non-blocking and blocking mode.
    bool SetNonBlocking(bool on);
    // 0 on success, -1 on failure. host is dotted IPv4 text (no name resolution); the port must
    // be 1..65535. A non-zero ms bounds the connect and makes the socket non-blocking during
    // it; 0 is a plain blocking connect. ms also becomes the per-wait time-out of Send and
    // ReceiveExactly (0: kDefaultSocketTimeoutMs).
    // On failure the socket stays open (and non-blocking when ms was not 0): Close it.
    int32_t Connect(const std::string& host, int32_t port, uint32_t ms);
    // As above, to an address of either family (IPv4 or IPv6, port set): a fresh stream socket
    // of that family replaces any held one, so no Create is needed first.
    int32_t Connect(const platform::SocketAddress& address, uint32_t ms);
    // 0 when a socket was closed, -1 when there was none. Always leaves no socket and closed set.
    int32_t Close();
    // Shuts both directions without closing: wakes a thread blocked in Receive on this socket.
    void Shutdown();

    // Sends all length bytes, bounded as an exact read is: a wait of waitTimeoutMs() in which
    // not one byte fits ends it, and so does ExactReadBudgetMs(length) in all. The count sent
    // (short of length when it ended early; lastSendError() says why), -1 when nothing went out,
    // when closed, without a socket or given a bad range. A peer that stops reading never holds
    // it longer than that bound.
    int32_t Send(const void* data, int32_t length);
    // One receive call; -1 when closed, without a socket or given a bad range.
    int32_t Receive(void* buffer, int32_t capacity);
    // Loops until exactly n bytes are in buffer; each wait has waitTimeoutMs(), and the whole
    // read ends at ExactReadBudgetMs(n). n when all arrived; 0 when that budget passed (or a
    // wait timed out with the last error a time-out), -1 when a wait or a receive gave nothing
    // otherwise. A partial arrival is never reported as its count.
    int32_t ReceiveExactly(void* buffer, int32_t n);
    // The overall time ReceiveExactly or Send allows n bytes: the per-wait time-out plus n
    // bytes at kExactReadFloorBytesPerSecond.
    uint32_t ExactReadBudgetMs(int32_t n) const;
    // The per-wait time-out of Send and ReceiveExactly: the time-out of the last Connect, or
    // kDefaultSocketTimeoutMs when that was 0 (a blocking connect leaves the waits bounded).
    uint32_t waitTimeoutMs() const {
        return timeoutMs_ == 0 ? kDefaultSocketTimeoutMs : timeoutMs_;
    }

    // 1 readable (also on end of stream or error), 0 time-out, -1 error or no socket.
    int32_t WaitReadable(int32_t ms);
    // 1 writable, 0 time-out, -1 error or no socket; waits the wait-time setting in ms (its
    // default, 5, when the setting is 0 or below).
    int32_t WaitWritable();

    // Local address (dotted IPv4 or IPv6 text) and port of a socket. On failure the text is
    // emptied, the port kept.
    static bool GetLocalAddress(platform::SocketHandle socket, std::string* text, int32_t* port);

    platform::SocketHandle socket() const { return socket_.load(); }
    bool closed() const { return closed_.load(); }
    const std::string& remoteHost() const { return remoteHost_; }
    const std::string& localAddress() const { return localAddress_; }
    int32_t remotePort() const { return remotePort_; }
    int32_t localPort() const { return localPort_; }
    uint32_t timeoutMs() const { return timeoutMs_; }
    int32_t lastReceiveError() const { return lastReceiveError_.load(); }
    int32_t lastSendError() const { return lastSendError_.load(); }
    // errno of the last failed Connect (EINVAL for a host that is not dotted IPv4 text,
    // ETIMEDOUT when the time ran out), else 0.
    int32_t connectError() const { return connectError_.load(); }

  private:
    // The bounded connect both Connect forms share, once the address is known.
    int32_t ConnectBounded(const platform::SocketAddress& address, const std::string& host,
                           uint32_t ms);

    std::atomic<platform::SocketHandle> socket_{platform::kInvalidSocket};
    std::atomic<bool> closed_{false};  // set by Close, cleared by a successful Connect
    std::string remoteHost_;           // host of the last successful Connect
    std::string localAddress_;         // local address text of the connected socket
    int32_t remotePort_ = 0;
    int32_t localPort_ = 0;
    std::atomic<int32_t> lastReceiveError_{0};  // errno of the last failed Receive, else 0
    std::atomic<int32_t> connectError_{0};
    std::atomic<int32_t> lastSendError_{0};         // errno of the last failed Send, else 0
    uint32_t timeoutMs_ = kDefaultSocketTimeoutMs;  // per-wait time-out of ReceiveExactly
    std::mutex lifecycleMutex_;  // held by Close, Create's replacement and Shutdown only
};

}  // namespace rtsp_access
