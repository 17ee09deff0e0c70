/*
 * Turns RTSP text into structs and builds requests, keeping no state between calls. SplitHead
 * finds the blank line that ends a head and cuts the lines, the start line is checked, and
 * ParseFields fills the header map; the body stays with the caller, who finds it at the consumed
 * offset. An incomplete head consumes nothing, so the caller keeps its bytes and tries again with
 * more. The parsers of single header values leave a number at its default when its text does not
 * parse.
 */
#include "rtsp/rtsp_message.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace rtsp {
namespace {

// Takes decimal digits only, no sign or blank. The limit is checked after each digit, so the next
// multiplication cannot wrap for the limits of 32 bits or less used here. On failure *out keeps
// its value, which callers rely on for their defaults.
bool ParseUnsigned(const std::string& text, uint64_t limit, uint64_t* out) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > limit) return false;
    }
    *out = value;
    return true;
}

// "a-b" into two integers (b optional).
void ParsePortPair(const std::string& text, int* first, int* second) {
    // Without a dash, substr(0, npos) is the whole text, so "5000" sets only the first port. A
    // half that is no number up to 65535 leaves its target unchanged.
    size_t dash = text.find('-');
    uint64_t a = 0, b = 0;
    if (ParseUnsigned(Trim(text.substr(0, dash)), 65535, &a)) *first = static_cast<int>(a);
    if (dash != std::string::npos && ParseUnsigned(Trim(text.substr(dash + 1)), 65535, &b))
        *second = static_cast<int>(b);
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The <= gives a last empty part after a trailing separator: "a;" yields "a" and "". Even
    // empty text yields one part, so callers may use the first one unchecked.
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The header() methods return a reference, so the empty value must outlive the call.
const std::string kEmpty;

}  // namespace

std::string ToLower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsSafeHeaderText(const std::string& text) {
    for (char c : text) {
        // As unsigned, bytes from 0x80 up lie above the control range, so UTF-8 text passes.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
    }
    return true;
}

// A carriage return is stripped only at the end, where it is left once a CR LF head is split at
// its line feeds.
std::string Trim(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r')) --b;
    return text.substr(a, b - a);
}

const std::string& RtspResponse::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() || it->second.empty() ? kEmpty : it->second.front();
}

namespace {

// Finds the end of a head (an empty line: CR LF CR LF, or LF LF from sloppy peers) and splits the
// head into lines.
ParseStatus SplitHead(const char* data, size_t size, std::vector<std::string>* lines,
                      size_t* bodyStart) {
    size_t limit = size < kMaxResponseHeadBytes ? size : kMaxResponseHeadBytes;
    size_t headEnd = 0;
    *bodyStart = 0;
    for (size_t i = 0; i < limit; ++i) {
        if (data[i] != '\n') continue;
        if (i + 1 < size && data[i + 1] == '\n') {
            headEnd = i;
            *bodyStart = i + 2;
            break;
        }
        // In "A\r\n\r\n" the line feed at index 2 is followed by CR LF, so the head ends at 2 and
        // the body starts at 5.
        if (i + 2 < size && data[i + 1] == '\r' && data[i + 2] == '\n') {
            headEnd = i;
            *bodyStart = i + 3;
            break;
        }
    }
    // A terminator puts the body at 2 or later, so 0 means that none was found. Below the cap more
    // bytes may still bring it; at the cap waiting cannot help.
    if (*bodyStart == 0)
        return size >= kMaxResponseHeadBytes ? ParseStatus::kMalformed : ParseStatus::kIncomplete;
    // The look-ahead goes by size, not by the cap, so a terminator can begin within the cap and
    // end beyond it.
    if (*bodyStart > kMaxResponseHeadBytes) return ParseStatus::kMalformed;
    *lines = Split(std::string(data, headEnd), '\n');
    return ParseStatus::kHeadComplete;
}

// Header lines (after the first) into the map; Content-Length and CSeq read from them.
bool ParseFields(const std::vector<std::string>& lines, HeaderMap* headers, size_t* contentLength,
                 int* cseq) {
    // The value that a continuation line extends. It is set again after every push_back, so a
    // reallocated vector does not leave it dangling.
    std::string* last = nullptr;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            // Continuation of the previous header's value.
            if (last != nullptr) *last += " " + Trim(line);
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            last = nullptr;  // a line without a name: skipped
            continue;
        }
        std::string name = ToLower(Trim(line.substr(0, colon)));
        auto& values = (*headers)[name];
        values.push_back(Trim(line.substr(colon + 1)));
        last = &values.back();
    }
    auto first = [&](const char* name) -> std::string {
        auto it = headers->find(name);
        return it == headers->end() || it->second.empty() ? "" : it->second.front();
    };
    // Of a repeated header the first value counts. An absent or empty Content-Length leaves the 0
    // in place, but a bad one fails the head, since the end of the body would be unknown. A bad
    // CSeq is tolerated.
    std::string length = first("content-length");
    if (!length.empty()) {
        uint64_t n = 0;
        if (!ParseUnsigned(length, UINT32_MAX, &n)) return false;
        *contentLength = static_cast<size_t>(n);
    }
    uint64_t n = 0;
    if (ParseUnsigned(first("cseq"), INT32_MAX, &n)) *cseq = static_cast<int>(n);
    return true;
}

}  // namespace

ParseStatus ParseResponseHead(const char* data, size_t size, RtspResponse* out, size_t* consumed) {
    *consumed = 0;
    std::vector<std::string> lines;
    size_t bodyStart = 0;
    ParseStatus split = SplitHead(data, size, &lines, &bodyStart);
    // Up to here *out is untouched; a head found malformed later may leave it partly filled.
    if (split != ParseStatus::kHeadComplete) return split;
    *out = RtspResponse{};
    // Status line: "RTSP/<d>.<d> <3 digits> <reason>".
    std::string status = Trim(lines[0]);
    // The shortest accepted line, "RTSP/1.0 200", has 12 characters. Only the prefix is compared,
    // not the version.
    if (status.size() < 12 || status.compare(0, 5, "RTSP/") != 0) return ParseStatus::kMalformed;
    size_t space = status.find(' ');
    if (space == std::string::npos || space + 4 > status.size()) return ParseStatus::kMalformed;
    std::string code = status.substr(space + 1, 3);
    uint64_t value = 0;
    if (!ParseUnsigned(code, 999, &value) || value < 100) return ParseStatus::kMalformed;
    // Refuses a fourth digit: in "RTSP/1.0 2000" the space is at 8, the code reads as 200, and
    // index 12 holds "0".
    if (space + 4 < status.size() && status[space + 4] != ' ') return ParseStatus::kMalformed;
    out->status = static_cast<int>(value);
    out->reason = space + 5 <= status.size() ? Trim(status.substr(space + 4)) : "";
    if (!ParseFields(lines, &out->headers, &out->contentLength, &out->cseq))
        return ParseStatus::kMalformed;
    *consumed = bodyStart;
    return ParseStatus::kHeadComplete;
}

const std::string& RtspRequestHead::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() || it->second.empty() ? kEmpty : it->second.front();
}

bool LooksLikeRequestLine(const char* data, size_t size) {
    // "<METHOD> <uri> RTSP/<d>.<d>": an upper-case method, then the version at the line's end.
    size_t end = 0;
    while (end < size && data[end] != '\n') ++end;
    std::string line = Trim(std::string(data, end));
    size_t space = line.find(' ');
    if (space == 0 || space == std::string::npos || space > 32) return false;
    for (size_t i = 0; i < space; ++i)
        if (!(line[i] >= 'A' && line[i] <= 'Z') && line[i] != '_') return false;
    // The last 9 characters must look like " RTSP/1.0", and their blank must not be the one after
    // the method: "PLAY RTSP/1.0" has 13 characters and its space at 4, so 13 > 13 fails.
    return line.size() > space + 9 && line.compare(line.size() - 9, 6, " RTSP/") == 0;
}

ParseStatus ParseRequestHead(const char* data, size_t size, RtspRequestHead* out,
                             size_t* consumed) {
    *consumed = 0;
    std::vector<std::string> lines;
    size_t bodyStart = 0;
    ParseStatus split = SplitHead(data, size, &lines, &bodyStart);
    if (split != ParseStatus::kHeadComplete) return split;
    if (!LooksLikeRequestLine(lines[0].data(), lines[0].size())) return ParseStatus::kMalformed;
    *out = RtspRequestHead{};
    std::string line = Trim(lines[0]);
    // The URI is what lies between the first and the last space, so spaces inside it are kept.
    size_t a = line.find(' ');
    size_t b = line.rfind(' ');
    out->method = line.substr(0, a);
    out->uri = a < b ? Trim(line.substr(a + 1, b - a - 1)) : "";
    if (!ParseFields(lines, &out->headers, &out->contentLength, &out->cseq))
        return ParseStatus::kMalformed;
    *consumed = bodyStart;
    return ParseStatus::kHeadComplete;
}

void ParseSessionHeader(const std::string& value, std::string* id, unsigned* timeoutSeconds) {
    std::vector<std::string> parts = Split(value, ';');
    *id = Trim(parts[0]);
    *timeoutSeconds = 0;
    for (size_t i = 1; i < parts.size(); ++i) {
        std::string part = Trim(parts[i]);
        // A match proves that the part has at least 8 characters, so substr(8) below is in range.
        if (ToLower(part.substr(0, 8)) == "timeout=") {
            uint64_t n = 0;
            if (ParseUnsigned(Trim(part.substr(8)), 86400, &n))
                *timeoutSeconds = static_cast<unsigned>(n);
        }
    }
}

TransportInfo ParseTransportHeader(const std::string& value) {
    TransportInfo info;
    // Several transports may be offered, separated by commas; the first is the chosen one.
    std::string first = value.substr(0, value.find(','));
    for (const std::string& raw : Split(first, ';')) {
        std::string part = Trim(raw);
        size_t eq = part.find('=');
        std::string key = ToLower(part.substr(0, eq));
        std::string arg = eq == std::string::npos ? "" : Trim(part.substr(eq + 1));
        if (key.compare(0, 11, "rtp/avp/tcp") == 0) info.tcp = true;
        if (key == "interleaved") ParsePortPair(arg, &info.interleavedRtp, &info.interleavedRtcp);
        if (key == "server_port") ParsePortPair(arg, &info.serverPortRtp, &info.serverPortRtcp);
        if (key == "client_port") ParsePortPair(arg, &info.clientPortRtp, &info.clientPortRtcp);
        if (key == "source") info.source = arg;
        // The value is hexadecimal, and 8 digits fit 32 bits. Other characters after the digits
        // leave haveSsrc false.
        if (key == "ssrc" && !arg.empty() && arg.size() <= 8) {
            char* end = nullptr;
            unsigned long v = std::strtoul(arg.c_str(), &end, 16);
            if (end != nullptr && *end == '\0') {
                info.ssrc = static_cast<uint32_t>(v);
                info.haveSsrc = true;
            }
        }
    }
    // A lone channel implies the next one for RTCP: "interleaved=2" gives 2 and 3. 255 gets no
    // partner, because a channel is one byte; larger numbers go back to -1 below.
    if (info.interleavedRtp >= 0 && info.interleavedRtcp < 0 && info.interleavedRtp < 255)
        info.interleavedRtcp = info.interleavedRtp + 1;
    if (info.interleavedRtp > 255) info.interleavedRtp = -1;
    if (info.interleavedRtcp > 255) info.interleavedRtcp = -1;
    return info;
}

std::vector<RtpInfoEntry> ParseRtpInfoHeader(const std::string& value) {
    std::vector<RtpInfoEntry> entries;
    // Entries are separated by commas; a URL may itself hold a comma only when it is followed by
    // something other than "url=", so split on ",url=" boundaries.
    std::string text = value;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = text.find(",", pos);
        while (next != std::string::npos) {
            // Five characters allow one blank after the comma. In "url=a,b;seq=5, url=c" the first
            // comma is passed over, as "b;seq" follows it, and the second ends the entry, as "
            // url=" trims to "url=".
            std::string after = ToLower(Trim(text.substr(next + 1, 5)));
            if (after.compare(0, 4, "url=") == 0) break;
            next = text.find(",", next + 1);
        }
        std::string entry =
            text.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        RtpInfoEntry item;
        for (const std::string& raw : Split(entry, ';')) {
            std::string part = Trim(raw);
            size_t eq = part.find('=');
            if (eq == std::string::npos) continue;
            std::string key = ToLower(part.substr(0, eq));
            std::string arg = Trim(part.substr(eq + 1));
            uint64_t n = 0;
            if (key == "url") item.url = arg;
            if (key == "seq" && ParseUnsigned(arg, 65535, &n)) item.seq = static_cast<int>(n);
            if (key == "rtptime" && ParseUnsigned(arg, UINT32_MAX, &n))
                item.rtptime = static_cast<int64_t>(n);
        }
        // An entry with only an rtptime is dropped.
        if (!item.url.empty() || item.seq >= 0) entries.push_back(item);
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return entries;
}

bool ListsMethod(const std::string& publicHeader, const std::string& method) {
    // Names are compared whole, so "PLAY" is not found in "PLAYX".
    for (const std::string& part : Split(publicHeader, ','))
        if (Trim(part) == method) return true;
    return false;
}

std::string BuildRequest(const std::string& method, const std::string& url, int cseq,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::string& body) {
    std::string text = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n";
    for (const auto& header : headers) text += header.first + ": " + header.second + "\r\n";
    // A caller that passes a body must not list Content-Length itself, or it would be sent twice.
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    text += body;
    return text;
}

}  // namespace rtsp
