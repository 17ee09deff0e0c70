// RTSP response head parser and the header values the client reads from it, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rtsp/authenticator.h"
#include "rtsp/rtsp_message.h"

// Parses one response head and, only when it is complete, passes its header values to the
// individual parsers, whose results are ignored because running them is the test.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rtsp::RtspResponse head;
    size_t used = 0;
    rtsp::ParseStatus status =
        rtsp::ParseResponseHead(reinterpret_cast<const char*>(data), size, &head, &used);
    if (status != rtsp::ParseStatus::kHeadComplete) return 0;
    // The consumed count must fit both the input and the head limit.
    if (used > size || used > rtsp::kMaxResponseHeadBytes) __builtin_trap();
    std::string id;
    unsigned timeout = 0;
    rtsp::ParseSessionHeader(head.header("session"), &id, &timeout);
    rtsp::ParseTransportHeader(head.header("transport"));
    rtsp::ParseRtpInfoHeader(head.header("rtp-info"));
    rtsp::ListsMethod(head.header("public"), "GET_PARAMETER");
    auto it = head.headers.find("www-authenticate");
    if (it != head.headers.end()) {
        rtsp::Authenticator auth("user", "password");
        // Fixed credentials and a fixed client nonce leave the input as what varies between runs;
        // an authorization is built only after the challenge was accepted.
        auth.setClientNonce("0a4f113b");
        if (auth.takeChallenge(it->second)) auth.authorization("DESCRIBE", "rtsp://127.0.0.1/x");
    }
    return 0;
}
