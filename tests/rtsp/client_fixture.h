// What the RTSP client tests share: a loop and environment that collect error reports, a result
// holder for response handlers, the standard description and a scripted server's answers for
// one whole session. Test thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "rtsp/rtsp_client.h"
#include "support/scripted_rtsp_server.h"

namespace rtsp_test {

using trelvik_test::RtspReply;
using trelvik_test::RtspRequest;
using trelvik_test::ScriptedRtspServer;

inline const char kSdp[] =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Test\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n"
    "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:trackID=1\r\n";

struct Result {
    bool done = false;
    int code = 999;
    std::string text;
};

inline rtsp::RtspClient::ResponseHandler Into(Result& r) {
    return [&r](int code, std::string text) {
        r.done = true;
        r.code = code;
        r.text = std::move(text);
    };
}

struct Fixture {
    rtsp::EventLoop loop;
    rtsp::Environment env{loop};
    std::vector<std::pair<int, std::string>> errors;
    Fixture() {
        env.setErrorHook([this](int e, const std::string& what) { errors.emplace_back(e, what); });
    }
    bool runUntil(const std::function<bool()>& done, int ms = 2000) {
        // `done` is called once per round (it may consume what it looks at).
        uint64_t end = platform::MonotonicMs() + static_cast<uint64_t>(ms);
        for (;;) {
            if (done()) return true;
            if (platform::MonotonicMs() >= end) return false;
            loop.runOnce(10);
        }
    }
    static std::string Url(const ScriptedRtspServer& s, const std::string& path = "/live") {
        return "rtsp://127.0.0.1:" + std::to_string(s.port()) + path;
    }
};

// A server of one session: answers DESCRIBE, SETUP (TCP or UDP), PLAY, OPTIONS, GET_PARAMETER and
// TEARDOWN. For UDP it sends from `udpPort` (its RTP socket) and names it as server_port.
inline std::string Standard(const RtspRequest& r, uint16_t port, uint16_t udpPort = 0,
                            uint16_t udpRtcpPort = 0,
                            const std::string& sessionHeader = "Session: abc123;timeout=60\r\n",
                            const std::string& publicHeader =
                                "OPTIONS, DESCRIBE, SETUP, PLAY, "
                                "TEARDOWN, GET_PARAMETER") {
    std::string base = "rtsp://127.0.0.1:" + std::to_string(port) + "/live/";
    if (r.method == "DESCRIBE")
        return RtspReply(r, 200, "Content-Base: " + base + "\r\nContent-Type: application/sdp\r\n",
                         kSdp);
    if (r.method == "SETUP") {
        std::string t = r.Header("transport");
        if (t.find("client_port=") != std::string::npos) {
            t += ";server_port=" + std::to_string(udpPort) + "-" + std::to_string(udpRtcpPort);
        }
        return RtspReply(r, 200, sessionHeader + "Transport: " + t + "\r\n");
    }
    if (r.method == "PLAY")
        return RtspReply(r, 200,
                         "Session: abc123\r\nRTP-Info: url=" + base + "trackID=0;seq=1\r\n");
    if (r.method == "OPTIONS") return RtspReply(r, 200, "Public: " + publicHeader + "\r\n");
    return RtspReply(r, 200, "Session: abc123\r\n");
}

// Describe, set up every subsession with a collecting sink, play.

}  // namespace rtsp_test
