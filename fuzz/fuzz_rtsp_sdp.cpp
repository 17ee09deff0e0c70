// SDP parser (and its a=range and fmtp helpers) on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rtsp/depacketizer.h"
#include "rtsp/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    rtsp::SdpSession session;
    if (!rtsp::ParseSdp(text, &session)) return 0;
    size_t saved = 0;
    for (const rtsp::SdpMedia& m : session.media) {
        saved += m.savedLines.size();
        if (m.payloadType > 127) __builtin_trap();
        rtsp::FmtpParameter(m.fmtp, "sizelength");
        rtsp::MakeDepacketizer(m.codecName, m.fmtp);
    }
    // Saved lines hold each section's text once, plus at most one CR per line.
    if (saved > 2 * size + 2 * session.media.size()) __builtin_trap();
    rtsp::SdpRange range;
    rtsp::ParseSdpRange(text, &range);
    return 0;
}
