/*
 * Turns received bytes into requests and replies into text, keeping no state between calls.
 * parseMessage() reads the start of the caller's buffer and reports how many bytes to drop; on
 * Incomplete the caller keeps the rest and calls again with more, and parsing starts afresh.
 * serializeReply() builds the whole answer as one string.
 */
#include "devsim/rtsp/rtsp_message.h"

#include <cctype>
#include <cstdlib>

#include "rtsp/rtsp_status.h"

namespace devsim::rtsp {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower() is defined only for unsigned char values and EOF, and char may be signed,
        // hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (equalsIgnoreCase(k, name)) return v;
    }
    return std::nullopt;
}

ParseStatus parseMessage(std::string_view buffer, Request* out, std::size_t* consumed) {
    *consumed = 0;
    if (buffer.empty()) return ParseStatus::Incomplete;
    if (buffer[0] == '$') {
        if (buffer.size() < 4) return ParseStatus::Incomplete;
        // The length follows '$' and the channel, high byte first: 0x01 0x2C is 300, so 304 bytes
        // are consumed.
        const std::size_t len =
            (static_cast<uint8_t>(buffer[2]) << 8) | static_cast<uint8_t>(buffer[3]);
        if (buffer.size() < 4 + len) return ParseStatus::Incomplete;
        *consumed = 4 + len;
        return ParseStatus::Interleaved;
    }
    // Blank lines between requests are tolerated.
    std::size_t start = 0;
    while (start < buffer.size() && (buffer[start] == '\r' || buffer[start] == '\n')) ++start;
    // Blank lines alone are consumed despite the Incomplete status, so they do not pile up in the
    // caller's buffer.
    if (start == buffer.size()) {
        *consumed = start;
        return ParseStatus::Incomplete;
    }
    const std::size_t end = buffer.find("\r\n\r\n", start);
    if (end == std::string_view::npos) {
        // Bounds the buffer of a client that never ends its headers.
        return buffer.size() > kMaxRequestBytes ? ParseStatus::Bad : ParseStatus::Incomplete;
    }
    if (end > kMaxRequestBytes) return ParseStatus::Bad;
    const std::string_view head = buffer.substr(start, end - start);
    Request req;
    std::size_t lineStart = 0;
    bool first = true;
    // head lacks a final "\r\n", so its last line runs to head.size() and the step of 2 then ends
    // the loop.
    while (lineStart <= head.size()) {
        std::size_t lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = head.size();
        const std::string_view line = head.substr(lineStart, lineEnd - lineStart);
        if (first) {
            const std::size_t a = line.find(' ');
            const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
            if (b == std::string_view::npos) return ParseStatus::Bad;
            req.method = std::string(line.substr(0, a));
            req.url = std::string(line.substr(a + 1, b - a - 1));
            req.version = trim(line.substr(b + 1));
            if (req.version.rfind("RTSP/", 0) != 0 || req.method.empty()) return ParseStatus::Bad;
            first = false;
        } else if (!line.empty()) {
            // Splitting at the first colon leaves later ones, as in a URL, in the value.
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) return ParseStatus::Bad;
            req.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        }
        lineStart = lineEnd + 2;
    }
    std::size_t bodyLen = 0;
    if (auto cl = req.header("Content-Length")) {
        char* endp = nullptr;
        const unsigned long long v = std::strtoull(cl->c_str(), &endp, 10);
        // Rejects an empty value, trailing text such as "12x" and large numbers; on overflow
        // strtoull() returns its maximum, which also exceeds the limit. The bound keeps the sum
        // below from overflowing.
        if (endp == cl->c_str() || *endp != '\0' || v > kMaxRequestBytes) return ParseStatus::Bad;
        bodyLen = static_cast<std::size_t>(v);
    }
    const std::size_t bodyStart = end + 4;
    // consumed is still 0 here, so the head is parsed again when more of the body has arrived.
    if (buffer.size() < bodyStart + bodyLen) return ParseStatus::Incomplete;
    req.body = std::string(buffer.substr(bodyStart, bodyLen));
    *consumed = bodyStart + bodyLen;
    *out = std::move(req);
    return ParseStatus::Request;
}

std::string serializeReply(const Reply& reply, const std::string& cseq) {
    std::string s = "RTSP/1.0 " + std::to_string(reply.status) + " " +
                    ::rtsp::RtspReasonPhrase(reply.status) + "\r\n";
    if (!cseq.empty()) s += "CSeq: " + cseq + "\r\n";
    s += "Server: Trelvik-DevSim/1.0\r\n";
    for (const auto& [k, v] : reply.headers) s += k + ": " + v + "\r\n";
    // With neither a body nor an override, no length is sent. An override changes only this
    // header, not the body appended below.
    if (!reply.body.empty() || !reply.contentLength.empty()) {
        if (!reply.contentType.empty()) s += "Content-Type: " + reply.contentType + "\r\n";
        s += "Content-Length: " +
             (reply.contentLength.empty() ? std::to_string(reply.body.size())
                                          : reply.contentLength) +
             "\r\n";
    }
    s += "\r\n";
    s += reply.body;
    return s;
}

}  // namespace devsim::rtsp
