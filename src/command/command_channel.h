// CommandChannel: a byte stream to the device's command port. The message code above it (picture,
// face-library and talk sessions, record search, the record stream worker) reads and writes
// through this interface only, so the same code runs on a TCP connection to a device
// (SocketChannel) and on bytes held in memory (MemoryChannel, for tests and fuzz targets).
//
// SendMessage serialises whole messages with sendMutex_: the record stream worker sends from its
// own thread while seek and speed are sent from the host's thread, and the header and payload of
// one message never interleave with those of another. Receives come from one thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net/socket_object.h"

namespace rtsp_access {

// A payload longer than this from a device ends the exchange instead of sizing a buffer.
constexpr uint32_t kMaxDevicePayload = 16u * 1024 * 1024;
// Pause before every (re)connection of a session.
constexpr uint32_t kSessionConnectPauseMs = 20;
// An exchange that may run for many replies (record search and status, picture search) ends at
// its connect time-out plus this, however the device keeps sending: as the HTTP exchanges do.
constexpr uint32_t kCommandExchangeGraceMs = 10000;

// The overall bound of such an exchange for a connect time-out (0 counts as 5000 ms).
uint32_t CommandExchangeBudgetMs(uint32_t connectTimeoutMs);

class CommandChannel {
  public:
    CommandChannel() = default;
    virtual ~CommandChannel() = default;
    CommandChannel(const CommandChannel&) = delete;
    CommandChannel& operator=(const CommandChannel&) = delete;

    // Drops any earlier connection and opens a fresh one with the time-out (which also bounds
    // every later wait for data); true when connected.
    virtual bool Open(const std::string& host, int32_t port, uint32_t timeoutMs) = 0;
    // Closes the connection. No other thread may be using the channel any more.
    virtual void Close() = 0;
    // True after Close (and before the first Open succeeded, once a Close ran).
    virtual bool IsClosed() const = 0;
    // One send call; the count sent or -1.
    virtual int32_t Send(const void* data, int32_t length) = 0;
    // n when all n bytes arrived; 0 or -1 when they did not.
    virtual int32_t ReceiveExactly(void* buffer, int32_t n) = 0;
    // 1 readable, 0 time-out, -1 error or no connection.
    virtual int32_t WaitReadable(int32_t ms) = 0;
    // Pause before each (re)connection: gives a device time to let go of the last one.
    virtual uint32_t ConnectPauseMs() const { return kSessionConnectPauseMs; }

    // Bounds the exchange that follows: once budgetMs have passed from now, every receive and
    // wait of the channel ends at once as a time-out does (ReceiveExactly 0, WaitReadable 0).
    // Open lifts the bound. The receiving thread's.
    void SetDeadline(uint32_t budgetMs);

    // Header {length, code} then the payload, each with one send, as one unit against other
    // senders. 0 when both went out whole, else -1.
    int32_t SendMessage(uint32_t code, const void* payload, uint32_t length);
    // Reads and drops n bytes in bounded chunks; false when they did not all arrive.
    bool Skip(uint32_t n);

  protected:
    // Milliseconds left before the deadline; UINT32_MAX when there is none.
    uint32_t DeadlineLeftMs() const;
    void ClearDeadline() { hasDeadline_ = false; }

  private:
    std::mutex sendMutex_;  // held for the two sends of one message
    bool hasDeadline_ = false;
    uint32_t deadlineStart_ = 0;
    uint32_t deadlineBudget_ = 0;
};

// Bytes a SocketChannel reads ahead per receive call: many small messages (headers, frame
// sub-headers) come out of one call.
constexpr size_t kReadAheadBytes = 256 * 1024;

// A CommandChannel on a CSocketObject connected to the device's command port. Receives read
// ahead into a buffer of the receiving thread's; sends go straight out.
class SocketChannel final : public CommandChannel {
  public:
    // noDelay switches Nagle's algorithm off, so that a header and its payload sent one after
    // the other never wait for the device's delayed acknowledgement; and every read from the
    // socket first asks for immediate acknowledgements, so a device that sends a reply in two
    // pieces with Nagle's algorithm on does not wait for ours either. Off: the plain socket, as a
    // benchmark baseline.
    explicit SocketChannel(bool noDelay = true) : noDelay_(noDelay) {}

    bool Open(const std::string& host, int32_t port, uint32_t timeoutMs) override;
    // Wakes a receive or wait blocked on another thread; the socket stays open until Close.
    void Shutdown() { socket_.Shutdown(); }
    void Close() override;
    bool IsClosed() const override { return socket_.closed(); }

    int32_t Send(const void* data, int32_t length) override { return socket_.Send(data, length); }
    int32_t ReceiveExactly(void* buffer, int32_t n) override;
    int32_t WaitReadable(int32_t ms) override;

  private:
    // One wait (the connect's time-out, at most waitMs) and one receive into the read-ahead
    // buffer; false when nothing came.
    bool Refill(uint32_t waitMs);
    // One wait (as Refill) and one receive of up to n bytes straight into out; 0 when nothing
    // came in time, else the receive's result.
    int32_t ReceiveDirect(uint8_t* out, size_t n, uint32_t waitMs);
    void AskQuickAck();

    CSocketObject socket_;
    bool noDelay_;
    std::unique_ptr<uint8_t[]> ahead_;  // the receiving thread's
    size_t aheadStart_ = 0;
    size_t aheadEnd_ = 0;
};

// The host text of a login record: up to 128 bytes, cut at the first NUL.
std::string LoginHost(const char (&host)[128]);

}  // namespace rtsp_access
