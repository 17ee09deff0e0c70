// Reaching a device's HTTP port and reading its answer: the connect every CGI request makes, the
// status line test, the end of an answer whose length is known, and the bounded receive loop
// that every CGI request of the library uses. The text
// functions are plain functions on byte ranges (tested and fuzzed directly); ReceiveAnswer runs
// on the caller's thread with a socket the caller owns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/login_text.h"
#include "net/socket_object.h"

namespace http {

// Time an exchange may take beyond its connect time-out, however the device paces its bytes: a
// device that drips one byte within each idle wait is cut off here.
constexpr uint32_t kHttpExchangeGraceMs = 10000;

// True when the answer's first line is a status line with the code 200 ("HTTP/1.1 200 OK",
// "HTTP/1.0 200"). A "200 OK" elsewhere (a realm, a page text) is no success.
bool StatusIsOk(std::string_view answer);

// The value of the answer's Content-Length header when its head is complete and the header is
// present once (or repeated with the same value) with a plain decimal value; else nullopt.
std::optional<uint64_t> ContentLength(std::string_view answer);

// True when the head ("\r\n\r\n") and a Content-Length body are all held. An answer without a
// Content-Length is never complete by itself: it ends when the device closes or goes silent.
bool AnswerComplete(std::string_view answer);

// The overall time budget of one exchange, counted from its creation (before the connect).
class ExchangeDeadline {
  public:
    explicit ExchangeDeadline(uint32_t budgetMs);
    // Milliseconds left, 0 once the budget is spent.
    uint32_t LeftMs() const;

  private:
    uint32_t start_;
    uint32_t budgetMs_;
};

// Connects socket (made with Create) to the login's HTTP port: a device login to its dotted IPv4
// host within ms; a URL start to each resolved address in turn, each attempt within ms and all
// within the deadline, none begun once *abort is true. 0, or -1 with socket.connectError()
// saying why the last attempt failed.
int32_t ConnectToDevice(rtsp_access::CSocketObject& socket, const LoginText& login, uint32_t ms,
                        const ExchangeDeadline& deadline, const std::atomic<bool>* abort = nullptr);

struct AnswerLimits {
    size_t cap;            // bytes kept at most; reaching it ends the reading
    int32_t idleMs;        // silence that ends the reading
    uint32_t pauseMs = 0;  // pause after each receive (the alarm poll lets bytes gather)
};

struct ReceivedAnswer {
    std::string bytes;     // what arrived, at most cap bytes
    int32_t lastWait = 0;  // the last wait's result: 1 readable, 0 time-out, -1 failure
    bool expired = false;  // the deadline ended the reading before the answer did
};

// Receives until the peer closes or fails, is silent for idleMs, cap bytes are held, the answer
// is complete (AnswerComplete), the deadline passes, or *abort becomes true.
ReceivedAnswer ReceiveAnswer(rtsp_access::CSocketObject& socket, const AnswerLimits& limits,
                             const ExchangeDeadline& deadline,
                             const std::atomic<bool>* abort = nullptr);

}  // namespace http
