// A scripted RTSP server for client tests: listens on 127.0.0.1 with port 0, serves one
// connection at a time on its own thread, hands every request to the test's responder and
// writes what it returns (nothing: no answer). The test may also push bytes (interleaved RTP)
// to the connected client. Every wait is bounded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace live_test {

struct RtspRequest {
    std::string method;
    std::string url;
    int cseq = 0;
    std::string head;  // request line and headers
    std::string Header(const std::string& name) const;
};

// "RTSP/1.0 <status> <reason>\r\nCSeq: n\r\n" + headers + Content-Length + body.
std::string RtspReply(const RtspRequest& request, int status, const std::string& headers = "",
                      const std::string& body = "");

// "$", channel, 16-bit length, then the packet.
std::string Interleaved(uint8_t channel, const std::vector<uint8_t>& packet);

class ScriptedRtspServer {
  public:
    using Responder = std::function<std::string(const RtspRequest&)>;

    explicit ScriptedRtspServer(Responder responder);
    ~ScriptedRtspServer();
    ScriptedRtspServer(const ScriptedRtspServer&) = delete;
    ScriptedRtspServer& operator=(const ScriptedRtspServer&) = delete;

    uint16_t Port() const { return m_port; }
    std::string Url(const std::string& path) const;

    std::vector<RtspRequest> Requests();
    int CountMethod(const std::string& method);
    // Waits until `count` requests of `method` ("" any) arrived; false after timeoutMs.
    bool WaitForRequests(const std::string& method, int count, int timeoutMs);
    // Waits until the client closed its connection; false after timeoutMs.
    bool WaitForClientClose(int timeoutMs);
    // Writes bytes to the connected client (from the server thread, in order).
    void Push(const std::string& bytes);
    // Closes the current connection once what was pushed is written.
    void CloseClient();

  private:
    void Serve();
    void ServeConnection(int fd);

    Responder m_responder;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;  // guards everything below
    std::condition_variable m_changed;
    std::vector<RtspRequest> m_requests;
    std::string m_outgoing;
    bool m_closeRequested = false;
    int m_closedConnections = 0;
    std::thread m_thread;
};

}  // namespace live_test
