// RTSP URLs: "rtsp://[user[:password]@]host[:port][/path]" split into parts (IPv4 dotted hosts and
// "localhost"), and the joining of an SDP control attribute to a base URL (absolute, relative or
// "*"). Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace rtsp {

struct RtspUrl {
    std::string user;
    std::string password;
    std::string host;
    uint16_t port = 554;
    std::string path;  // from the first "/" on; "/" when absent
};

// False when the text is not an rtsp:// URL with a host and a valid port.
bool ParseRtspUrl(const std::string& text, RtspUrl* out);
// The URL without user and password (what goes on the wire).
std::string StripCredentials(const std::string& text);
// The URL of a control attribute: absolute ("rtsp://...") as is; "*" or empty: the base; else
// the base with "/" and the control appended (one "/" between them).
std::string JoinControlUrl(const std::string& base, const std::string& control);

}  // namespace rtsp
