// CgiClient: the one-shot HTTP/1.1 GET client for the device's CGI pages (/ini.htm,
// /vb.htm?...). One TCP connection per request, Basic authentication, no keep-alive reuse, no
// redirects, no chunked decoding, no decompression. Nothing is logged (the requests carry
// credentials).
//
// A client holds a copy of the login's text fields (bounded by their widths) and nothing else;
// HttpGet runs on the caller's thread with a socket of its own, so one client may serve several
// threads at once. A device login connects to its dotted IPv4 host; a URL start's client is aimed
// at the URL's resolved addresses (IPv6 or IPv4) before its first request.
//
// The request text and the handling of a received answer are plain functions, so they can be
// tested and fuzzed without a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_answer.h"
#include "http/login_text.h"

namespace http {

constexpr uint32_t kHttpConnectTimeoutMs = 5000;  // connect time-out of a GET request
constexpr int32_t kHttpIdleWaitMs = 3000;         // silence that ends the receive loop
constexpr size_t kHttpResponseCap = 2000;         // answer bytes kept by HttpGet
constexpr size_t kCredentialsPlainCap = 512;      // "user:password" buffer, NUL included
// Overall time of one GET, connect included, however the device paces its answer.
constexpr uint32_t kHttpExchangeMs = kHttpConnectTimeoutMs + kHttpExchangeGraceMs;

// Base64 of "user:password" (cut to kCredentialsPlainCap - 1 characters, which bounded login
// fields never reach).
std::string BuildBasicCredentials(const LoginText& login);

// The header lines of a GET that differ between the device's requests: every CGI GET offers
// the encodings it accepts; the alarm poll leaves that line out and asks to keep the connection
// ("Connection:Keep-Alive", without a blank, right after User-Agent).
struct GetHeaders {
    bool acceptEncoding = true;
    bool keepAlive = false;
};

// The whole GET request for a request line such as "GET /ini.htm" (method, blank, path with
// query, no protocol version), byte for byte as the device expects it.
std::string BuildGetRequest(std::string_view requestLine, const LoginText& login,
                            GetHeaders headers = {});

struct HttpResponse {
    int32_t result = -1;              // 0 when the status line has the code 200, else -1
    int32_t status = 0;               // the status of the "HTTP/1.x NNN" line, 0 without one
    std::optional<std::string> body;  // the text after the first "\r\n\r\n", when non-empty
};

// What HttpGet makes of the bytes it received (length 0: nothing received). The answer is taken
// as text up to its first NUL. The body is handed over whatever the status.
HttpResponse ParseResponse(const char* data, size_t length);

class CgiClient {
  public:
    explicit CgiClient(const DeviceLoginInfo& login) : login_(LoginText::From(login)) {}
    explicit CgiClient(LoginText login) : login_(std::move(login)) {}

    // 0 when the answer's status line has the code 200, -1 otherwise (connect failure, nothing
    // received, any other status, or kHttpExchangeMs passed before the answer ended). When body
    // is not null it receives the answer's body, or nullopt when there is none; a non-200 answer
    // with a body still hands the body over. The reading ends when the device closes, after
    // kHttpIdleWaitMs of silence, at kHttpResponseCap bytes, or as soon as the head and a
    // Content-Length body are complete (a device that keeps the connection open costs nothing).
    // When reason is not null it receives why a request failed (NET_ERR_*: refused, time-out
    // for a silent device, unauthorized, not found, another status), NET_ERR_NONE on success.
    int32_t HttpGet(std::string_view requestLine, std::optional<std::string>* body,
                    int32_t* reason = nullptr) const;

    std::string BuildBasicCredentials() const { return http::BuildBasicCredentials(login_); }
    const LoginText& login() const { return login_; }
    // A URL start's target (LoginText::AimAt); only before the client serves any request.
    void AimAt(std::string hostHeader, std::vector<platform::SocketAddress> addresses) {
        login_.AimAt(std::move(hostHeader), std::move(addresses));
    }

  private:
    LoginText login_;
};

}  // namespace http
