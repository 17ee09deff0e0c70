// RTSP message text: the response parser (a plain function on a byte range, bounded in header and
// body size), the header values the client reads (Session, Transport, RTP-Info, Public,
// Content-Length) and the request builder. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rtsp/limits.h"

namespace rtsp {

// Header names are kept in lower case; a repeated header keeps every value in order.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

struct RtspResponse {
    int status = 0;
    std::string reason;
    HeaderMap headers;
    size_t contentLength = 0;
    int cseq = -1;  // -1 when absent or not a number
    // The first value of a header ("" when absent); name in lower case.
    const std::string& header(const std::string& name) const;
};

enum class ParseStatus {
    kIncomplete,    // more bytes needed; nothing consumed
    kHeadComplete,  // head parsed: *consumed is its length, the body (contentLength) follows
    kMalformed,     // not a response: bad status line, bad Content-Length, head too long
};

// Parses the head of a response at the start of [data, data + size).
ParseStatus ParseResponseHead(const char* data, size_t size, RtspResponse* out, size_t* consumed);

// A request that the server sends to the client (OPTIONS, GET_PARAMETER, SET_PARAMETER, ...).
struct RtspRequestHead {
    std::string method;
    std::string uri;
    HeaderMap headers;
    size_t contentLength = 0;
    int cseq = -1;
    const std::string& header(const std::string& name) const;
};

// True when the bytes up to the first line feed (or the end) are "<METHOD> <uri> RTSP/x.y".
bool LooksLikeRequestLine(const char* data, size_t size);
// Parses the head of a request at the start of [data, data + size); statuses as above.
ParseStatus ParseRequestHead(const char* data, size_t size, RtspRequestHead* out, size_t* consumed);

// "id;timeout=60": the id and the time-out (0 when not given).
void ParseSessionHeader(const std::string& value, std::string* id, unsigned* timeoutSeconds);

struct TransportInfo {
    bool tcp = false;
    int interleavedRtp = -1, interleavedRtcp = -1;
    int serverPortRtp = 0, serverPortRtcp = 0;
    int clientPortRtp = 0, clientPortRtcp = 0;
    std::string source;  // "source=" address, "" when absent
    uint32_t ssrc = 0;
    bool haveSsrc = false;
};
TransportInfo ParseTransportHeader(const std::string& value);

struct RtpInfoEntry {
    std::string url;
    int seq = -1;          // -1 when absent
    int64_t rtptime = -1;  // -1 when absent
};
std::vector<RtpInfoEntry> ParseRtpInfoHeader(const std::string& value);

// True when the comma-separated method list names `method` (case-sensitive, as RTSP is).
bool ListsMethod(const std::string& publicHeader, const std::string& method);

// "<method> <url> RTSP/1.0\r\nCSeq: n\r\n<headers>\r\n<body>"; Content-Length added for a body.
std::string BuildRequest(const std::string& method, const std::string& url, int cseq,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::string& body = "");

// True when text may stand in a request line or a header value: no control character but tab
// (no CR or LF that would end the line and start a header of the sender's choosing).
bool IsSafeHeaderText(const std::string& text);

std::string ToLower(std::string text);
std::string Trim(const std::string& text);

}  // namespace rtsp
