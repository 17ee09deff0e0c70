// RTSP over HTTP: the tunnel that cameras behind HTTP-only proxies speak (and FFmpeg and
// GStreamer with them). One GET connection carries everything the server sends (its answer head
// "HTTP/1.x 200", then RTSP answers and interleaved media as on a plain connection); one POST
// connection carries the client's RTSP requests, each one base64-encoded on its own. The two are
// tied together by the same x-sessioncookie. Plain functions on byte ranges; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/socket.h"
#include "platform/socket_address.h"
#include "rtsp/environment.h"

namespace rtsp {

// Longest answer head to the tunnel's GET that is waited for.
constexpr size_t kMaxTunnelHeadBytes = 8192;

// A cookie of 22 letters and digits from the system's random source.
std::string NewTunnelCookie();
// The two requests that open the tunnel, for the URL's path (with its query) and host[:port].
std::string TunnelGetRequest(const std::string& path, const std::string& hostPort,
                             const std::string& cookie, const std::string& userAgent);
std::string TunnelPostRequest(const std::string& path, const std::string& hostPort,
                              const std::string& cookie, const std::string& userAgent);
// What goes on the POST connection for these RTSP bytes (a request, an RTCP "$" frame).
std::string TunnelEncode(const std::string& bytes);

enum class TunnelAnswer { kIncomplete, kOpen, kRefused, kMalformed };
// The head of the answer to the GET at the start of [data, data + size): kOpen for a 200 (then
// *headBytes is its length and what follows is the RTSP stream), kRefused for another status
// (in *status), kMalformed for no HTTP answer or a head longer than kMaxTunnelHeadBytes.
TunnelAnswer ParseTunnelAnswer(const char* data, size_t size, int* status, size_t* headBytes);

// The POST side of one tunnel: a non-blocking connect to the server's address, the POST head, then
// every queued byte (already encoded) as the socket takes it. What the server sends back on it is
// read away; its close or a failure is reported once through onFailed. Loop thread only; owned by
// its RtspConnection.
class TunnelPost {
  public:
    TunnelPost(Environment& env, std::function<void(int error, const std::string& what)> onFailed);
    ~TunnelPost();
    TunnelPost(const TunnelPost&) = delete;
    TunnelPost& operator=(const TunnelPost&) = delete;

    // Starts connecting; the head goes out first. False (nothing reported) when it failed at once.
    bool open(const platform::SocketAddress& address, const std::string& head);
    // Queues bytes; false when the queue (kMaxOutputBytes) is full or the side failed.
    bool send(const std::string& bytes);
    // Writes what is queued, waiting at most waitMs for the socket.
    void flushBlocking(int waitMs);

  private:
    void onWritable();
    void onReadable();
    void flush();
    void fail(int error, const std::string& what);
    void updateWriteWatch();

    Environment& env_;
    std::function<void(int, const std::string&)> onFailed_;
    platform::UniqueSocket socket_;
    std::string output_;
    bool connected_ = false;
    bool failed_ = false;
    bool watchingWrite_ = false;
};

}  // namespace rtsp
