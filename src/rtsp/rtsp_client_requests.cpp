// The request builders of RtspClient: what each method sends. Answers are handled in
// rtsp_client.cpp.
#include <cerrno>
#include <cstdio>

#include "rtsp/limits.h"
#include "rtsp/rtsp_client.h"
#include "rtsp/rtsp_connection.h"
#include "rtsp/rtsp_request.h"
#include "rtsp/udp_transport.h"
#include "rtsp/url.h"

namespace rtsp {
namespace {

// Fixed three-decimal text, so 12.5 gives "12.500" and large values do not switch to exponent
// form. A negative value becomes "0.000"; an open end therefore has to be left out by the caller
// rather than passed in here.
std::string FormatNpt(double seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", seconds < 0 ? 0.0 : seconds);
    return text;
}

}  // namespace

int RtspClient::sendOptions(ResponseHandler handler, const Authenticator* auth) {
    // Replaced before the request is issued, so this request and the later ones use the new
    // credentials.
    if (auth != nullptr) auth_ = *auth;
    auto request = std::make_unique<Request>();
    request->method = "OPTIONS";
    request->url = baseUrl_;
    request->handler = std::move(handler);
    return issue(std::move(request));
}

int RtspClient::sendDescribe(ResponseHandler handler, const Authenticator* auth) {
    if (auth != nullptr) auth_ = *auth;
    auto request = std::make_unique<Request>();
    request->method = "DESCRIBE";
    // DESCRIBE goes to url_, not baseUrl_, because the base is what a DESCRIBE answer defines and
    // setBaseUrl() can change it.
    request->url = url_;
    request->headers.emplace_back("Accept", "application/sdp");
    request->handler = std::move(handler);
    return issue(std::move(request));
}

int RtspClient::sendSetup(MediaSubsession& subsession, ResponseHandler handler,
                          bool streamUsingTcp) {
    auto request = std::make_unique<Request>();
    request->method = "SETUP";
    request->url = JoinControlUrl(baseUrl_, subsession.controlPath());
    request->handler = std::move(handler);
    if (subsession.rtpSource() == nullptr) {
        // Nothing could receive what SETUP asks for: initiate() comes first.
        request->cseq = nextCseq_++;
        // The number is copied first because the request is moved away on the next line. The
        // caller gets a normal positive CSeq, and the error reaches the handler from the loop, as
        // an answer would.
        int cseq = request->cseq;
        failLater(std::move(request), -EINVAL, "subsession not initiated");
        return cseq;
    }
    request->subsession = &subsession;
    // A repeated SETUP of the same subsession finds client_ set and skips this, which keeps a
    // single entry per subsession in setUp_.
    if (subsession.client_ == nullptr) {
        subsession.client_ = this;
        setUp_.push_back(&subsession);
    }
    // Over TLS the media stays inside the protected connection (plain UDP would bypass it); a
    // tunnel carries it too (a proxy passes nothing else).
    RtspUrl parsed;
    if (options_.httpTunnel || (ParseRtspUrl(url_, &parsed) && parsed.tls)) streamUsingTcp = true;
    subsession.tcp_ = streamUsingTcp;
    if (streamUsingTcp) {
        // RTP takes the even channel and RTCP the odd one above it. After 252-253 comes 254-255;
        // the counter then reaches 256 and wraps to 0, as a channel number has to fit in one byte.
        int channel = nextChannel_;
        nextChannel_ += 2;
        if (nextChannel_ > 254) nextChannel_ = 0;
        subsession.rtpChannel_ = channel;
        request->headers.emplace_back(
            "Transport", "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(channel) + "-" +
                             std::to_string(channel + 1));
    } else {
        // The port pair is of the family the RTSP connection reached the server in.
        const bool ipv6 = connection_ != nullptr && connection_->peerAddress().isIpv6();
        // A pair left from an earlier SETUP is reused unless its address family differs. Without a
        // connection yet, ipv6 is false and an IPv4 pair is opened.
        if (subsession.udp_ != nullptr && subsession.udp_->isIpv6() != ipv6)
            subsession.udp_.reset();
        if (subsession.udp_ == nullptr)
            subsession.udp_ = UdpTransport::open(env_, options_.udpBindAddress, ipv6);
        if (subsession.udp_ == nullptr) {
            request->cseq = nextCseq_++;
            int cseq = request->cseq;
            failLater(std::move(request), -EADDRINUSE, "no UDP port pair could be bound");
            return cseq;
        }
        // RTCP is announced on the port after RTP: 5000 gives "client_port=5000-5001".
        subsession.clientPort_ = subsession.udp_->rtpPort();
        request->headers.emplace_back(
            "Transport", "RTP/AVP;unicast;client_port=" + std::to_string(subsession.clientPort_) +
                             "-" + std::to_string(subsession.clientPort_ + 1));
    }
    return issue(std::move(request));
}

int RtspClient::sendPlay(MediaSession& session, ResponseHandler handler, double start, double end,
                         float scale) {
    // A start of 10 with end -1 gives "npt=10.000-", which plays to the end; with end 20 it gives
    // "npt=10.000-20.000".
    std::string range = "npt=" + FormatNpt(start) + "-";
    if (end >= 0) range += FormatNpt(end);
    return issuePlay(session, std::move(handler), range, scale);
}

int RtspClient::sendPlay(MediaSession& session, ResponseHandler handler,
                         const std::string& absStart, const std::string& absEnd, float scale) {
    // An empty absEnd leaves the trailing dash, which makes the range open.
    return issuePlay(session, std::move(handler), "clock=" + absStart + "-" + absEnd, scale);
}

int RtspClient::issuePlay(MediaSession& session, ResponseHandler handler, const std::string& range,
                          float scale) {
    auto request = std::make_unique<Request>();
    request->method = "PLAY";
    request->url = JoinControlUrl(baseUrl_, session.controlPath());
    request->headers.emplace_back("Range", range);
    // Normal speed is the default, so the header is sent just for other values: 2.0f becomes "2"
    // and 0.5f becomes "0.5".
    if (scale != 1.0f) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(scale));
        request->headers.emplace_back("Scale", text);
    }
    request->handler = std::move(handler);
    return issue(std::move(request));
}

int RtspClient::sendGetParameter(MediaSession& session, ResponseHandler handler,
                                 const std::string& parameterName) {
    auto request = std::make_unique<Request>();
    request->method = "GET_PARAMETER";
    request->url = JoinControlUrl(baseUrl_, session.controlPath());
    // Without a name the request has no body and serves as a plain sign of life; with one, the
    // body is a single line holding the name.
    if (!parameterName.empty()) {
        request->headers.emplace_back("Content-Type", "text/parameters");
        request->body = parameterName + "\r\n";
    }
    request->handler = std::move(handler);
    return issue(std::move(request));
}

// The order matters: keep-alives stop first, RTCP ends while the connection can still carry its
// BYE, and the TEARDOWN follows.
int RtspClient::sendTeardown(MediaSession& session, ResponseHandler handler) {
    env_.loop().cancel(keepAliveTimer_);
    for (const auto& sub : session.subsessions())
        if (sub->rtpSource() != nullptr) sub->rtpSource()->stopRtcp(true);
    auto request = std::make_unique<Request>();
    request->method = "TEARDOWN";
    request->url = JoinControlUrl(baseUrl_, session.controlPath());
    request->handler = std::move(handler);
    int cseq = issue(std::move(request));
    // issue() may have left no connection. The flush blocks the calling thread for up to
    // teardownFlushMs, so a shared loop sets that to 0.
    if (connection_ != nullptr && options_.teardownFlushMs > 0)
        connection_->flushBlocking(options_.teardownFlushMs);
    return cseq;
}

}  // namespace rtsp
