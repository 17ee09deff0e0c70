// Session description (SDP, RFC 4566) parser: plain functions on text. Tolerant: CR LF or LF line
// ends, trailing spaces, missing or unknown lines; a line that is not "<letter>=..." is skipped.
// No allocation beyond the text's size. Any thread.
#pragma once

#include <string>
#include <vector>

#include "rtsp/limits.h"

namespace rtsp {

// a=range: npt (seconds; end -1 when open) and clock (UTC text as given, "" when absent).
struct SdpRange {
    double nptStart = 0.0;
    double nptEnd = -1.0;
    std::string clockStart;
    std::string clockEnd;
};

struct SdpMedia {
    std::string medium;        // m= media name: "video", "audio", "application", ...
    unsigned port = 0;         // m= port
    std::string protocol;      // m= protocol: "RTP/AVP", "RTP/AVP/TCP", ...
    unsigned payloadType = 0;  // the first format of the m= line
    std::string codecName;     // a=rtpmap of that format (static types: the RFC 3551 name)
    unsigned clockRate = 0;    // a=rtpmap clock rate (static types: their RFC 3551 rate)
    unsigned channels = 1;     // a=rtpmap encoding parameter
    std::string fmtp;          // a=fmtp parameters of that format
    std::string control;       // a=control
    SdpRange range;            // a=range (of the section, else the session's)
    std::string savedLines;    // the section's lines from "m=" on, each ended by CR LF
};

struct SdpSession {
    std::string sessionName;  // s=
    std::string control;      // session-level a=control
    SdpRange range;           // session-level a=range
    std::vector<SdpMedia> media;
};

// False when the text is too long or has no line at all.
bool ParseSdp(const std::string& text, SdpSession* out);
// Parses "npt=a-b" or "clock=a-b" into `range` (only the part it names); false when neither.
bool ParseSdpRange(const std::string& value, SdpRange* range);

}  // namespace rtsp
