/*
 * Reads a session description line by line into an SdpSession with one SdpMedia per "m=" line.
 * Lines before the first "m=" describe the session; later ones belong to the latest media, whose
 * payload type decides which rtpmap and fmtp lines count. Unknown lines and attributes are passed
 * over instead of failing the parse. The result is built in a local object and moved to the caller
 * at the end, so a failed parse leaves *out as it was.
 */
#include "rtsp/sdp.h"

#include <cstdlib>
#include <cstring>

namespace rtsp {
namespace {

// Codec name, clock rate and channel count that a fixed payload type stands for.
struct StaticType {
    unsigned type;
    const char* name;
    unsigned rate;
    unsigned channels;
};
// RFC 3551 static payload types a description may use without an rtpmap.
constexpr StaticType kStaticTypes[] = {
    {0, "PCMU", 8000, 1},   {3, "GSM", 8000, 1},   {4, "G723", 8000, 1},   {5, "DVI4", 8000, 1},
    {6, "DVI4", 16000, 1},  {7, "LPC", 8000, 1},   {8, "PCMA", 8000, 1},   {9, "G722", 8000, 1},
    {10, "L16", 44100, 2},  {11, "L16", 44100, 1}, {12, "QCELP", 8000, 1}, {13, "CN", 8000, 1},
    {14, "MPA", 90000, 1},  {15, "G728", 8000, 1}, {18, "G729", 8000, 1},  {26, "JPEG", 90000, 1},
    {31, "H261", 90000, 1}, {32, "MPV", 90000, 1}, {33, "MP2T", 90000, 1}, {34, "H263", 90000, 1},
};

std::string TrimRight(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
        --end;
    return text.substr(0, end);
}

std::string TrimBoth(const std::string& text) {
    std::string right = TrimRight(text);
    size_t start = 0;
    while (start < right.size() && (right[start] == ' ' || right[start] == '\t')) ++start;
    return right.substr(start);
}

// Reads digits at *pos and moves *pos behind them, so that the caller can go on with the
// separator. On failure neither *pos nor *out changes. At most 10 digits are read.
bool ReadUnsigned(const std::string& text, size_t* pos, unsigned limit, unsigned* out) {
    size_t i = *pos;
    unsigned long value = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10) {
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 || value > limit) return false;
    *pos = i;
    *out = static_cast<unsigned>(value);
    return true;
}

bool ParseNptTime(const std::string& text, double* out) {
    if (text.empty()) return false;
    // "now" has no number of its own and is stored as 0.
    if (text == "now") {
        *out = 0.0;
        return true;
    }
    // Seconds ("12.5") or hours:minutes:seconds ("0:01:02.5").
    double total = 0.0;
    size_t start = 0;
    int fields = 0;
    while (start <= text.size() && fields < 3) {
        size_t colon = text.find(':', start);
        std::string field =
            text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (field.empty() || field.size() > 32) return false;
        char* end = nullptr;
        double value = std::strtod(field.c_str(), &end);
        // strtod() stops at the first character it cannot use, so anything but the terminator
        // there means trailing text, as in "12x".
        if (end == nullptr || *end != '\0' || value < 0 || value > 1e12) return false;
        // Each further field moves the sum up by a factor of 60: "0:01:02.5" goes 0, 1, 62.5.
        total = total * 60.0 + value;
        ++fields;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    *out = total;
    return true;
}

void ParseMediaLine(const std::string& value, SdpMedia* media) {
    // "<media> <port>[/<count>] <proto> <fmt> ..."
    size_t a = value.find(' ');
    media->medium = value.substr(0, a);
    if (a == std::string::npos) return;
    size_t pos = a + 1;
    unsigned port = 0;
    if (ReadUnsigned(value, &pos, 65535, &port)) media->port = port;
    // The search starts behind the port digits, so a "/<count>" is skipped: in "audio 49170/2
    // RTP/AVP 0" the port is 49170 and the protocol RTP/AVP.
    size_t protoStart = value.find(' ', pos);
    if (protoStart == std::string::npos) return;
    ++protoStart;
    size_t protoEnd = value.find(' ', protoStart);
    media->protocol = value.substr(
        protoStart, protoEnd == std::string::npos ? std::string::npos : protoEnd - protoStart);
    if (protoEnd == std::string::npos) return;
    pos = protoEnd + 1;
    unsigned type = 0;
    // Only the first format in the list is read; rtpmap and fmtp lines for the others are ignored
    // later.
    if (ReadUnsigned(value, &pos, 127, &type)) media->payloadType = type;
    // Fills in the codec for a static type. An rtpmap for the same type comes later in the text
    // and overrides these values.
    for (const StaticType& st : kStaticTypes) {
        if (st.type == media->payloadType) {
            media->codecName = st.name;
            media->clockRate = st.rate;
            media->channels = st.channels;
        }
    }
}

void ParseRtpmap(const std::string& value, SdpMedia* media) {
    // "<type> <name>/<rate>[/<channels>]"
    size_t pos = 0;
    unsigned type = 0;
    // Relies on the "m=" line having been read first, since that sets payloadType.
    if (!ReadUnsigned(value, &pos, 127, &type) || type != media->payloadType) return;
    while (pos < value.size() && value[pos] == ' ') ++pos;
    size_t slash = value.find('/', pos);
    media->codecName =
        value.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    // Codec names are case-insensitive; they are kept in upper case.
    for (char& c : media->codecName)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (slash == std::string::npos) return;
    pos = slash + 1;
    unsigned rate = 0;
    // "97 mpeg4-generic/44100/2" gives MPEG4-GENERIC, 44100 and 2. A missing or unusable part
    // keeps the earlier value.
    if (ReadUnsigned(value, &pos, 10000000, &rate)) media->clockRate = rate;
    if (pos < value.size() && value[pos] == '/') {
        ++pos;
        unsigned channels = 0;
        if (ReadUnsigned(value, &pos, 255, &channels) && channels > 0) media->channels = channels;
    }
}

void ParseFmtp(const std::string& value, SdpMedia* media) {
    size_t pos = 0;
    unsigned type = 0;
    if (!ReadUnsigned(value, &pos, 127, &type) || type != media->payloadType) return;
    // Stored unparsed, without the type: "96 packetization-mode=1" leaves "packetization-mode=1".
    // A later fmtp for the same type replaces it.
    media->fmtp = TrimBoth(value.substr(pos));
}

}  // namespace

// Changes *range only on success, and then only the fields of the form found, npt or clock.
bool ParseSdpRange(const std::string& value, SdpRange* range) {
    std::string text = TrimBoth(value);
    bool npt = text.compare(0, 4, "npt=") == 0;
    bool clock = text.compare(0, 6, "clock=") == 0;
    if (!npt && !clock) return false;
    std::string span = text.substr(npt ? 4 : 6);
    size_t dash = span.find('-');
    std::string start = TrimBoth(span.substr(0, dash));
    std::string end = dash == std::string::npos ? "" : TrimBoth(span.substr(dash + 1));
    if (npt) {
        double s = 0.0, e = -1.0;
        // A start is required: "npt=0-30" gives 0 and 30, "npt=0-" gives 0 and -1 for an open end,
        // and "npt=-30" is refused because the text before the dash is empty.
        if (!ParseNptTime(start, &s)) return false;
        if (!end.empty() && !ParseNptTime(end, &e)) return false;
        range->nptStart = s;
        range->nptEnd = end.empty() ? -1.0 : e;
    } else {
        if (start.empty()) return false;
        range->clockStart = start;
        range->clockEnd = end;
    }
    return true;
}

bool ParseSdp(const std::string& text, SdpSession* out) {
    if (text.size() > kMaxSdpBytes) return false;
    SdpSession session;
    SdpMedia* media = nullptr;
    bool mediaRange = false;
    bool anyLine = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(pos, end - pos);
        pos = end + 1;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string line = TrimRight(raw);
        if (line.size() >= 2 && line[0] == 'm' && line[1] == '=') {
            // The previous media is complete only now, so only now is it known to lack a range of
            // its own and given the session's. This must come before emplace_back(), which may
            // move the elements and leave media dangling.
            if (media != nullptr && !mediaRange) media->range = session.range;
            session.media.emplace_back();
            media = &session.media.back();
            mediaRange = false;
            ParseMediaLine(line.substr(2), media);
        }
        // Saves the untrimmed line, the "m=" line included, with CR LF whatever line ending the
        // text used.
        if (media != nullptr) media->savedLines += raw + "\r\n";
        if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') continue;
        anyLine = true;
        if (line[0] == 's' && media == nullptr) session.sessionName = line.substr(2);
        if (line[0] != 'a') continue;
        std::string attribute = line.substr(2);
        // Only the first colon separates, so a URL in the value keeps its colons. A flag such as
        // "a=recvonly" has none and gets an empty value.
        size_t colon = attribute.find(':');
        std::string name = attribute.substr(0, colon);
        std::string value = colon == std::string::npos ? "" : TrimBoth(attribute.substr(colon + 1));
        if (name == "control") {
            (media != nullptr ? media->control : session.control) = value;
        } else if (name == "range") {
            if (media != nullptr) {
                // A media range that does not parse leaves mediaRange false, and the session's
                // range is used.
                if (ParseSdpRange(value, &media->range)) mediaRange = true;
            } else {
                ParseSdpRange(value, &session.range);
            }
        } else if (media != nullptr && name == "rtpmap") {
            ParseRtpmap(value, media);
        } else if (media != nullptr && name == "fmtp") {
            ParseFmtp(value, media);
        }
    }
    // The last media has no "m=" line after it, so it gets the session's range here.
    if (media != nullptr && !mediaRange) media->range = session.range;
    // Text without a single "<letter>=" line is not a description; one without media is still
    // accepted.
    if (!anyLine) return false;
    *out = std::move(session);
    return true;
}

}  // namespace rtsp
