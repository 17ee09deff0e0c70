// Parsing of the RTSP requests a client sends (and of the interleaved "$" frames it may mix in),
// and the building of replies. Plain functions on byte ranges.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devsim::rtsp {

constexpr std::size_t kMaxRequestBytes = 16 * 1024;  // request line, headers and body

struct Request {
    std::string method;
    std::string url;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

enum class ParseStatus {
    Incomplete,   // more bytes needed
    Request,      // a request was parsed
    Interleaved,  // a "$" frame from the client (RTCP), skipped
    Bad,          // not RTSP, or beyond the size limits: the connection is dropped
};

// Parses the first message of `buffer`; `consumed` is how many bytes it took.
ParseStatus parseMessage(std::string_view buffer, Request* out, std::size_t* consumed);

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string contentType;    // with a body
    std::string contentLength;  // overrides the true length when not empty (fault)
};

std::string serializeReply(const Reply& reply, const std::string& cseq);

bool equalsIgnoreCase(std::string_view a, std::string_view b);
std::string trim(std::string_view s);

}  // namespace devsim::rtsp
