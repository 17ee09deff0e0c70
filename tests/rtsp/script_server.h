// A scripted RTSP server for client tests: listens on 127.0.0.1 port 0, takes one connection at a
// time and answers each request with what the test's responder returns (nothing: no answer).
// Interleaved frames from the client are recorded by channel. Runs on its own thread; the
// destructor ends and joins it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace rtsp_test {

struct ServerRequest {
    std::string method;
    std::string url;
    int cseq = -1;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

class ScriptServer {
  public:
    using Responder = std::function<std::string(const ServerRequest& request)>;

    explicit ScriptServer(Responder responder);
    ~ScriptServer();

    uint16_t port() const { return port_; }
    // Sends bytes on the current connection (any thread); false when there is none.
    bool send(const std::string& bytes);
    // Closes the current connection.
    void closeConnection();
    std::vector<ServerRequest> requests();
    // Interleaved frames received from the client, per channel.
    std::map<int, int> interleavedCounts();
    // Waits (at most ms) until `done` holds; checked whenever something arrives.
    bool waitFor(const std::function<bool()>& done, int ms);

  private:
    void run();
    void serve(platform::UniqueSocket connection);

    Responder responder_;
    platform::UniqueSocket listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    platform::SocketHandle current_ = platform::kInvalidSocket;
    std::vector<ServerRequest> requests_;
    std::map<int, int> interleaved_;
    std::thread thread_;
};

// "RTSP/1.0 <status>\r\nCSeq: <cseq>\r\n<extra headers>[Content-Length]\r\n<body>"
std::string Answer(const ServerRequest& request, const std::string& status,
                   const std::string& headers = "", const std::string& body = "");
// "$" frame.
std::string InterleavedFrame(uint8_t channel, const std::vector<uint8_t>& payload);

}  // namespace rtsp_test
