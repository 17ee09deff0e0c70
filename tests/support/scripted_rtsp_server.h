// ScriptedRtspServer: an RTSP server for client tests. It listens on 127.0.0.1 at a port the
// system picks (port 0), takes one connection at a time and hands every request to the test's
// responder, writing back what it returns (an empty string: no answer). The test may also send
// bytes of its own on the connection (interleaved RTP, a stray answer) and close it. Interleaved
// frames from the client (RTCP) are counted per channel.
//
// Typical use:
//   ScriptedRtspServer server([](const RtspRequest& r) { return RtspReply(r, 200); });
//   ... point the client at server.Url("live") ...
//   ASSERT_TRUE(server.WaitForRequests("PLAY", 1, 2000));
//   server.Send(InterleavedFrame(0, packet));
//
// Order on the wire: a request is recorded before its answer is written, and bytes given to
// Send and a CloseConnection are written by the server thread after the answer it is writing,
// in the order they were given. So a test that saw PLAY arrive and then sends RTP puts the RTP
// after the PLAY answer.
//
// Threads and lifetime: one server thread, which also runs the responder. It waits on its
// sockets and two wake-ups (work to send, destruction), never on a timer. The destructor ends
// and joins it. Every accessor is safe from any thread; the records are guarded by one mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace trelvik_test {

struct RtspRequest {
    std::string method;
    std::string url;
    int cseq = -1;                               // -1 when the request had no CSeq
    std::map<std::string, std::string> headers;  // lower-case names, values without leading spaces
    std::string body;
    // The value of header `name` (any case); empty when absent.
    std::string Header(const std::string& name) const;
};

// "RTSP/1.0 <status> <reason>\r\nCSeq: <cseq>\r\n" + headers + [Content-Length] + "\r\n" + body.
std::string RtspReply(const RtspRequest& request, int status, const std::string& headers = "",
                      const std::string& body = "");
// "$", channel, 16-bit length, then the packet.
std::string InterleavedFrame(uint8_t channel, const std::vector<uint8_t>& packet);

class ScriptedRtspServer {
  public:
    using Responder = std::function<std::string(const RtspRequest& request)>;
    // A connection whose unanswered input grows beyond this is dropped.
    static constexpr size_t kMaxPendingInput = 4 << 20;

    explicit ScriptedRtspServer(Responder responder);
    ~ScriptedRtspServer();
    ScriptedRtspServer(const ScriptedRtspServer&) = delete;
    ScriptedRtspServer& operator=(const ScriptedRtspServer&) = delete;

    // False when the listening socket could not be made (port() is then 0).
    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    // "rtsp://127.0.0.1:<port>/" + path.
    std::string Url(const std::string& path) const;

    // Queues bytes for the current connection; false when there is none.
    bool Send(const std::string& bytes);
    // Closes the current connection once what was queued is written.
    void CloseConnection();

    std::vector<RtspRequest> Requests() const;
    int CountMethod(const std::string& method) const;
    // Bytes written to connections so far (answers and Send's bytes); on loopback they are in
    // the client's socket once counted here.
    uint64_t BytesSent() const;
    // Interleaved frames received from the client, per channel.
    std::map<int, int> InterleavedCounts() const;

    // Wait at most timeoutMs; true when the condition holds. `done` is checked whenever
    // something arrives or a connection ends (without the server's lock held).
    bool WaitFor(const std::function<bool()>& done, int timeoutMs);
    // `count` requests of `method` ("" any) have arrived.
    bool WaitForRequests(const std::string& method, int count, int timeoutMs);
    // A connection has ended (closed by the client, by CloseConnection or on an error).
    bool WaitForClientClose(int timeoutMs);

  private:
    void Run();
    void Serve(platform::UniqueSocket connection);
    // Answers every complete request in `input`; false when the connection must end.
    bool HandleInput(platform::SocketHandle socket, std::string* input);
    bool SendAll(platform::SocketHandle socket, const std::string& bytes);
    void Changed();  // with mutex_ held: something arrived or ended

    Responder responder_;
    platform::UniqueSocket listener_;
    platform::WakeEvent stop_;  // signalled once on destruction, never drained
    platform::WakeEvent work_;  // signalled when bytes or a close are queued
    std::atomic<bool> stopping_{false};
    uint16_t port_ = 0;

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    uint64_t generation_ = 0;  // moves on with every change
    bool connected_ = false;
    std::string outgoing_;
    bool closeQueued_ = false;
    std::vector<RtspRequest> requests_;
    std::map<int, int> interleaved_;
    int closedConnections_ = 0;
    uint64_t bytesSent_ = 0;
    std::thread thread_;
};

}  // namespace trelvik_test
