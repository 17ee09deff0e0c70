/*
 * Cuts a request head into method, target and Authorization value, then compares Basic credentials
 * with the expected pair. Other headers are skipped.
 */
#include "devsim/http/http_request.h"

#include "crypto/base64.h"
#include "devsim/rtsp/rtsp_message.h"

namespace devsim::http {

// For "GET /vb.htm?getalarmstatus HTTP/1.1" the spaces are at 3 and 26, so the target is the 22
// characters from 4. *out may be partly filled when this returns false.
bool parseHttpRequest(const std::string& head, HttpRequest* out) {
    const std::size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const std::size_t a = line.find(' ');
    if (a == std::string::npos) return false;
    const std::size_t b = line.find(' ', a + 1);
    if (b == std::string::npos || line.compare(b + 1, 5, "HTTP/") != 0) return false;
    out->method = line.substr(0, a);
    out->target = line.substr(a + 1, b - a - 1);
    out->authorization.clear();
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        const std::string h = head.substr(pos, end - pos);
        const std::size_t colon = h.find(':');
        if (colon != std::string::npos &&
            rtsp::equalsIgnoreCase(rtsp::trim(h.substr(0, colon)), "Authorization")) {
            // When the header is repeated, the last one counts.
            out->authorization = rtsp::trim(h.substr(colon + 1));
        }
        pos = end + 2;
    }
    return !out->method.empty() && !out->target.empty();
}

bool basicAuthorized(const std::string& authorization, const std::string& user,
                     const std::string& password) {
    if (authorization.size() < 6 || !rtsp::equalsIgnoreCase(authorization.substr(0, 6), "Basic ")) {
        return false;
    }
    const auto decoded = trelvik::crypto::base64Decode(rtsp::trim(authorization.substr(6)));
    // Comparing the joined text avoids splitting at a colon, so a password may contain one. The
    // scheme name ignores case, the credentials do not.
    return std::string(decoded.begin(), decoded.end()) == user + ":" + password;
}

}  // namespace devsim::http
