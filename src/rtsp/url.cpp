/*
 * Splits RTSP URLs by hand, from the scheme inwards: first the path is cut off, then the
 * credentials, and what remains is host and port. ParseRtspUrl checks each part as it goes and
 * fills the caller's result only when all of them passed. StripCredentials and JoinControlUrl work
 * on the text itself, without validating it, and share the scheme test with the parser. Nothing
 * here keeps state between calls.
 */
#include "rtsp/url.h"

#include <cctype>

#include "platform/socket.h"

namespace rtsp {
namespace {

// Only the text is lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%41" -> "A"; false for a "%" not followed by two hex digits or a decoded control character
// (NUL, CR, LF, ...): credentials go into request headers, where a line break would start a new
// header.
bool PercentDecode(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        // An escape cut short by the end of the text, as in "%4", gets -1 for the missing digit
        // and is refused.
        int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        const int value = high * 16 + low;
        if (value < 0x20 || value == 0x7F) return false;
        out->push_back(static_cast<char>(value));
        // Skips the two digits, and the loop's own step passes the "%". Decoded output is not
        // scanned again: "%2541" gives "%41", not "A".
        i += 2;
    }
    return true;
}

// Letters, digits, "-", "." and "_" (dotted IPv4 text is such a name too).
bool IsHostName(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_')
            return false;
    }
    return true;
}

bool IsIpv6Text(const std::string& host) {
    return host.size() < 64 && platform::IsIpv6Text(host.c_str());
}

// Length of the "rtsp://" or "rtsps://" prefix; 0 for another text.
size_t SchemeLength(const std::string& text) {
    if (StartsWithNoCase(text, "rtsp://")) return 7;
    if (StartsWithNoCase(text, "rtsps://")) return 8;
    return 0;
}

}  // namespace

bool ParseRtspUrl(const std::string& text, RtspUrl* out) {
    const size_t start = SchemeLength(text);
    if (start == 0) return false;
    // Covers the whole text before any decoding. The cast keeps bytes from 0x80 up from counting
    // as negative, so they pass here.
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
    }
    RtspUrl url;
    url.tls = start == 8;
    url.port = url.tls ? 322 : 554;
    size_t pathStart = text.find_first_of("/?", start);
    std::string authority =
        text.substr(start, pathStart == std::string::npos ? std::string::npos : pathStart - start);
    if (pathStart == std::string::npos) {
        url.path = "/";
    } else {
        url.path = text[pathStart] == '?' ? "/" + text.substr(pathStart) : text.substr(pathStart);
    }
    // The last "@" separates the host, so a password may hold a bare one: "u:p@q@cam" is user "u",
    // password "p@q", host "cam".
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        std::string credentials = authority.substr(0, at);
        // The first colon ends the user name; later ones belong to the password. Without a colon,
        // the whole text is the user name.
        size_t colon = credentials.find(':');
        if (!PercentDecode(credentials.substr(0, colon), &url.user)) return false;
        if (colon != std::string::npos &&
            !PercentDecode(credentials.substr(colon + 1), &url.password))
            return false;
        authority = authority.substr(at + 1);
    }
    std::string port;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        url.host = authority.substr(1, close - 1);
        url.ipv6 = true;
        std::string rest = authority.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return false;
        if (!rest.empty()) port = rest.substr(1);
        if (!IsIpv6Text(url.host)) return false;
        if (rest == ":") return false;
    } else {
        // IPv6 text without brackets fails here: "fe80::1" splits into host "fe80" and port ":1",
        // which is not a number.
        size_t colon = authority.find(':');
        url.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) return false;
        }
        if (!IsHostName(url.host)) return false;
    }
    if (!port.empty()) {
        // Five digits give at most 99999, so the sum below cannot overflow before the range check.
        if (port.size() > 5) return false;
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) return false;
        url.port = static_cast<uint16_t>(value);
    }
    *out = url;
    return true;
}

std::string StripCredentials(const std::string& text) {
    const size_t scheme = SchemeLength(text);
    if (scheme == 0) return text;
    // The authority ends where ParseRtspUrl ends it: at the first "/" or "?".
    size_t pathStart = text.find_first_of("/?", scheme);
    // Searching backwards from the path leaves an "@" inside the path alone and picks the same "@"
    // as ParseRtspUrl.
    size_t at = text.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
    if (at == std::string::npos || at < scheme) return text;
    return text.substr(0, scheme) + text.substr(at + 1);
}

std::string JoinControlUrl(const std::string& base, const std::string& control) {
    if (control.empty() || control == "*") return base;
    // Tested before the base is looked at, so an absolute control URL replaces the base entirely.
    if (SchemeLength(control) != 0) return control;
    if (base.empty()) return control;
    bool baseSlash = base.back() == '/';
    bool controlSlash = control.front() == '/';
    if (baseSlash && controlSlash) return base + control.substr(1);
    if (baseSlash || controlSlash) return base + control;
    return base + "/" + control;
}

}  // namespace rtsp
