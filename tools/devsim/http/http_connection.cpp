/*
 * Runs the receive, parse, authorize and answer loop of one client socket. Bytes gather in a
 * buffer until a blank line ends the request head; the head then yields a 400, a 401 or the result
 * of servePage. The fault settings are copied after each successful receive, so one response is
 * built and sent under a single consistent set.
 */
#include "devsim/http/http_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "devsim/http/cgi.h"

namespace devsim::http {
namespace {

constexpr int kIdleMs = 10000;  // a client that sends nothing for this long is dropped
constexpr const char* kHugeContentLength = "4294967296";
constexpr std::size_t kLongerBy = 100;
constexpr const char* kUnauthorizedBody =
    "<html><head><title>401 Unauthorized</title></head><body>401 Unauthorized</body></html>\n";

// realm: empty for no WWW-Authenticate header.
std::string buildResponse(int status, const std::string& body, const Faults& faults,
                          const std::string& realm) {
    // Any status other than 200, 401 and 404 gets the reason "Bad Request".
    const char* reason = status == 200   ? "OK"
                         : status == 401 ? "Unauthorized"
                         : status == 404 ? "Not Found"
                                         : "Bad Request";
    std::string length = std::to_string(body.size());
    if (faults.httpContentLength == LengthLie::Huge) length = kHugeContentLength;
    // Only the header lies; the body is sent unchanged. A 50-byte body is announced as 150, so a
    // client that trusts the length waits for 100 bytes that never come.
    if (faults.httpContentLength == LengthLie::Longer)
        length = std::to_string(body.size() + kLongerBy);
    std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    r += "Server: Trelvik-DevSim/1.0\r\n";
    r += "Content-Type: text/html\r\n";
    r += "Content-Length: " + length + "\r\n";
    if (!realm.empty()) r += "WWW-Authenticate: Basic realm=\"" + realm + "\"\r\n";
    r += faults.httpKeepOpen ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    r += "\r\n";
    return r + body;
}

}  // namespace

void serveHttpConnection(DeviceContext& device, net::UniqueFd fd) {
    net::setNonBlocking(fd.get());
    std::string in;
    for (;;) {
        if (net::waitFd(fd.get(), POLLIN, kIdleMs, device.stop) != net::WaitResult::Ready) return;
        char buf[2048];
        const ssize_t got = ::recv(fd.get(), buf, sizeof buf, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
        // The socket is non-blocking, so a wakeup without data, or an interrupted call, goes back
        // to waiting.
        if (got < 0) continue;
        const Faults faults = device.faults.get();
        // Received bytes are discarded here, before they reach the buffer, and the wait for input
        // starts again.
        if (faults.http.neverAnswer) continue;
        in.append(buf, static_cast<std::size_t>(got));
        const std::size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) {
            // A head that outgrows the limit without a blank line ends the connection with no
            // response; this bounds the buffer.
            if (in.size() > kMaxHttpRequestBytes) return;
            continue;
        }
        HttpRequest req;
        std::string response;
        // Parsing and method are checked before credentials, so a POST gets 400 even without a
        // password. An unknown page without valid credentials gets 401, not 404.
        if (end > kMaxHttpRequestBytes || !parseHttpRequest(in.substr(0, end), &req) ||
            req.method != "GET") {
            response =
                buildResponse(400, "<html><body>400 Bad Request</body></html>\n", faults, "");
        } else if (!basicAuthorized(req.authorization, device.config.user,
                                    device.config.password)) {
            response = buildResponse(401, kUnauthorizedBody, faults, device.config.realm);
        } else {
            const CgiResult page = servePage(req.target, device);
            response = buildResponse(page.status, page.body, faults, "");
        }
        in.erase(0, end + 4);
        if (!net::sendAll(fd.get(), response.data(), response.size(), device.stop,
                          faults.http.trickleDelayMs)) {
            return;
        }
        if (!faults.httpKeepOpen) return;
        // Kept open: further requests on it are answered too, until the client closes.
    }
}

}  // namespace devsim::http
