// RTSP URLs: "rtsp://[user[:password]@]host[:port][/path][?query]" (and "rtsps://", RTSP over
// TLS, port 322 by default) split into parts, and the
// joining of an SDP control attribute to a base URL (absolute, relative or "*"). The host is a
// name, a dotted IPv4 address or an IPv6 address in brackets; user and password are
// percent-decoded. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace rtsp {

struct RtspUrl {
    std::string user;
    std::string password;
    std::string host;     // without the brackets of an IPv6 address
    bool ipv6 = false;    // the host was an IPv6 address in brackets
    bool tls = false;     // rtsps://
    uint16_t port = 554;  // 322 for rtsps://
    std::string path;     // from the first "/" on, with the query; "/" when absent
};

// False when the text is not an rtsp:// or rtsps:// URL with a valid host and port, or holds a
// space, a control character (also percent-encoded) or a broken percent escape in its credentials.
bool ParseRtspUrl(const std::string& text, RtspUrl* out);
// The URL without user and password (what goes on the wire).
std::string StripCredentials(const std::string& text);
// The URL of a control attribute: absolute ("rtsp://...") as is; "*" or empty: the base; else
// the base with "/" and the control appended (one "/" between them).
// A control URL of another scheme than rtsp:// or rtsps:// is taken as relative text.
std::string JoinControlUrl(const std::string& base, const std::string& control);

}  // namespace rtsp
