/*
 * Builds the request heads of the tunnel, reads the answer to its GET, and drives the POST
 * connection without blocking. Bytes for the POST collect in output_, and flush() is the one place
 * that writes them, once open() or onWritable() has set connected_. updateWriteWatch() keeps the
 * loop's write watch in step with that queue. Errors met after open() has set its watches end in
 * fail(), which stops further sending.
 */
#include "rtsp/http_tunnel.h"

#include <cerrno>
#include <cstring>
#include <random>

#include "crypto/base64.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "rtsp/limits.h"

namespace rtsp {
namespace {

constexpr size_t kCookieLength = 22;

// Headers both requests carry: the cookie, and no caching by a proxy between.
std::string CommonHeaders(const std::string& hostPort, const std::string& cookie,
                          const std::string& userAgent) {
    return "Host: " + hostPort + "\r\nUser-Agent: " + userAgent + "\r\nx-sessioncookie: " + cookie +
           "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n";
}

}  // namespace

std::string NewTunnelCookie() {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t bytes[kCookieLength];
    if (!platform::RandomBytes(bytes, sizeof bytes)) {
        std::random_device device;
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(device());
    }
    std::string cookie;
    // sizeof counts the closing NUL, so 1 is taken off to leave 62 characters: a byte of 255 gives
    // 255 % 62 = 7, an 'H'.
    for (uint8_t b : bytes) cookie += kAlphabet[b % (sizeof kAlphabet - 1)];
    return cookie;
}

std::string TunnelGetRequest(const std::string& path, const std::string& hostPort,
                             const std::string& cookie, const std::string& userAgent) {
    return "GET " + path + " HTTP/1.0\r\n" + CommonHeaders(hostPort, cookie, userAgent) +
           "Accept: application/x-rtsp-tunnelled\r\n\r\n";
}

std::string TunnelPostRequest(const std::string& path, const std::string& hostPort,
                              const std::string& cookie, const std::string& userAgent) {
    // The length is a promise no client keeps: the connection stays open for all requests.
    return "POST " + path + " HTTP/1.0\r\n" + CommonHeaders(hostPort, cookie, userAgent) +
           "Content-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n"
           "Expires: Sun, 9 Jan 1972 00:00:00 GMT\r\n\r\n";
}

std::string TunnelEncode(const std::string& bytes) { return trelvik::crypto::base64Encode(bytes); }

TunnelAnswer ParseTunnelAnswer(const char* data, size_t size, int* status, size_t* headBytes) {
    const size_t limit = size < kMaxTunnelHeadBytes ? size : kMaxTunnelHeadBytes;
    size_t end = 0;
    // The head may end in LF LF or LF CR LF, so looking on from each LF finds CR LF CR LF too. For
    // "HTTP/1.0 200 OK" and two CR LF pairs, the first LF is at 16 and end becomes 19.
    for (size_t i = 0; i + 1 < limit; ++i) {
        if (data[i] == '\n' && data[i + 1] == '\n') {
            end = i + 2;
            break;
        }
        if (data[i] == '\n' && i + 2 < limit && data[i + 1] == '\r' && data[i + 2] == '\n') {
            end = i + 3;
            break;
        }
    }
    // The status line is checked as soon as it is there: no need to wait for a whole head that
    // is not HTTP at all.
    const size_t prefix = size < 5 ? size : 5;
    // With fewer than 5 bytes only those are compared, so "HTT" goes on to kIncomplete while
    // "RTSP" is refused at once.
    if (std::memcmp(data, "HTTP/", prefix) != 0) return TunnelAnswer::kMalformed;
    if (end == 0)
        return size >= kMaxTunnelHeadBytes ? TunnelAnswer::kMalformed : TunnelAnswer::kIncomplete;
    const char* space = static_cast<const char*>(std::memchr(data, ' ', end));
    // All three digits must lie inside the head, or the loop below would read past it. On a
    // malformed or incomplete return *status and *headBytes stay unwritten.
    if (space == nullptr || space + 4 > data + end) return TunnelAnswer::kMalformed;
    int code = 0;
    for (const char* p = space + 1; p < space + 4; ++p) {
        if (*p < '0' || *p > '9') return TunnelAnswer::kMalformed;
        code = code * 10 + (*p - '0');
    }
    *status = code;
    *headBytes = end;
    return code == 200 ? TunnelAnswer::kOpen : TunnelAnswer::kRefused;
}

TunnelPost::TunnelPost(Environment& env, std::function<void(int, const std::string&)> onFailed)
    : env_(env), onFailed_(std::move(onFailed)) {}

TunnelPost::~TunnelPost() {
    // The handlers given to the loop capture this, so they must be gone before the object is.
    if (socket_.valid()) env_.loop().unwatch(socket_.get());
}

bool TunnelPost::open(const platform::SocketAddress& address, const std::string& head) {
    socket_.reset(platform::OpenStreamSocketFor(address));
    if (!socket_.valid() || !platform::SetNonBlocking(socket_.get(), true)) return false;
    // send() may have queued bytes before the connection was opened; the head must still precede
    // them.
    output_ = head + output_;
    if (platform::ConnectTo(socket_.get(), address) == 0) {
        connected_ = true;
    } else if (!platform::IsInProgress(platform::LastSocketError())) {
        return false;
    }
    env_.loop().watchReadable(socket_.get(), [this] { onReadable(); });
    updateWriteWatch();
    flush();
    return true;
}

bool TunnelPost::send(const std::string& bytes) {
    // A refused call queues none of its bytes: with 1048000 of the 1048576 waiting, 576 more are
    // taken and 577 are not.
    if (failed_ || output_.size() + bytes.size() > kMaxOutputBytes) return false;
    output_ += bytes;
    flush();
    return !failed_;
}

void TunnelPost::updateWriteWatch() {
    if (!socket_.valid()) return;
    // A connect in progress shows its end as writability, so the watch is needed then even with an
    // empty queue.
    const bool want = !failed_ && (!connected_ || !output_.empty());
    if (want == watchingWrite_) return;
    watchingWrite_ = want;
    env_.loop().watchWritable(
        socket_.get(), want ? EventLoop::Handler([this] { onWritable(); }) : EventLoop::Handler());
}

void TunnelPost::onWritable() {
    if (failed_) return;
    if (!connected_) {
        const int pending = platform::PendingError(socket_.get());
        if (pending != 0) {
            fail(pending < 0 ? EIO : pending, "RTSP over HTTP: the POST connection failed");
            return;
        }
        connected_ = true;
    }
    flush();
}

void TunnelPost::onReadable() {
    if (failed_) return;
    char scratch[2048];
    const long n = platform::ReceiveBytes(socket_.get(), scratch, sizeof scratch);
    if (n > 0) return;  // nothing is expected here; an answer to the POST is read away
    if (n < 0 && platform::IsInProgress(platform::LastSocketError())) return;
    // A close by the server comes as 0 bytes and leaves no error code, so ECONNRESET stands for
    // it.
    fail(n == 0 ? ECONNRESET : platform::LastSocketError(),
         "RTSP over HTTP: the server closed the POST connection");
}

void TunnelPost::flush() {
    while (connected_ && !failed_ && !output_.empty()) {
        const long n = platform::SendBytes(socket_.get(), output_.data(), output_.size());
        if (n < 0) {
            const int e = platform::LastSocketError();
            if (platform::IsInProgress(e)) break;
            fail(e, "RTSP over HTTP: send on the POST connection failed");
            return;
        }
        output_.erase(0, static_cast<size_t>(n));
    }
    updateWriteWatch();
}

void TunnelPost::flushBlocking(int waitMs) {
    const uint32_t start = platform::TickCount();
    while (!failed_ && connected_ && !output_.empty()) {
        // waitMs covers all rounds together: of 200 ms, 150 spent leaves 50 for the next wait.
        const int left = waitMs - static_cast<int>(platform::TicksSince(start));
        if (left <= 0) break;
        if (platform::WaitSocket(socket_.get(), platform::WaitFor::kWrite, left) != 1) break;
        flush();
    }
}

void TunnelPost::fail(int error, const std::string& what) {
    if (failed_) return;
    // Set before the callback, so that a call back into send() is refused and a second fail()
    // reports nothing.
    failed_ = true;
    env_.loop().unwatch(socket_.get());
    watchingWrite_ = false;
    // The local copy keeps the function object alive until it returns, even if onFailed_ is
    // replaced or destroyed meanwhile.
    auto onFailed = onFailed_;
    if (onFailed) onFailed(error, what);
}

}  // namespace rtsp
