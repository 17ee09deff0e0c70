// URLs from a host or a device's control attributes: parsing, credential stripping and joining.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rtsp/url.h"

// Checks what a successful parse promises, then that stripping credentials keeps the address.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    rtsp::RtspUrl url;
    if (rtsp::ParseRtspUrl(text, &url)) {
        if (url.host.empty() || url.port == 0 || url.path.empty() || url.path[0] != '/')
            __builtin_trap();
        rtsp::RtspUrl again;
        // The stripped text must parse again to the same host and port, with no user left.
        if (!rtsp::ParseRtspUrl(rtsp::StripCredentials(text), &again) || again.host != url.host ||
            again.port != url.port || !again.user.empty())
            __builtin_trap();
    }
    // Runs even when parsing failed; size / 2 never exceeds the length, so substr cannot throw (5
    // bytes give the last 3).
    rtsp::JoinControlUrl(text, text.substr(size / 2));
    return 0;
}
