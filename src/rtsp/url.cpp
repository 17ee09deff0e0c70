#include "rtsp/url.h"

#include <cctype>

namespace rtsp {
namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool ParseRtspUrl(const std::string& text, RtspUrl* out) {
    if (!StartsWithNoCase(text, "rtsp://")) return false;
    RtspUrl url;
    size_t start = 7;
    size_t pathStart = text.find('/', start);
    std::string authority =
        text.substr(start, pathStart == std::string::npos ? std::string::npos : pathStart - start);
    url.path = pathStart == std::string::npos ? "/" : text.substr(pathStart);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        std::string credentials = authority.substr(0, at);
        size_t colon = credentials.find(':');
        url.user = credentials.substr(0, colon);
        if (colon != std::string::npos) url.password = credentials.substr(colon + 1);
        authority = authority.substr(at + 1);
    }
    size_t colon = authority.find(':');
    url.host = authority.substr(0, colon);
    if (url.host.empty()) return false;
    if (colon != std::string::npos) {
        std::string port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5) return false;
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
    if (!StartsWithNoCase(text, "rtsp://")) return text;
    size_t pathStart = text.find('/', 7);
    size_t at = text.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
    if (at == std::string::npos || at < 7) return text;
    return text.substr(0, 7) + text.substr(at + 1);
}

std::string JoinControlUrl(const std::string& base, const std::string& control) {
    if (control.empty() || control == "*") return base;
    if (StartsWithNoCase(control, "rtsp://")) return control;
    if (base.empty()) return control;
    bool baseSlash = base.back() == '/';
    bool controlSlash = control.front() == '/';
    if (baseSlash && controlSlash) return base + control.substr(1);
    if (baseSlash || controlSlash) return base + control;
    return base + "/" + control;
}

}  // namespace rtsp
