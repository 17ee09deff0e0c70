#include "rtsp/rtsp_client.h"

#include <cerrno>
#include <cstdio>

#include "platform/debug_output.h"
#include "rtsp/limits.h"
#include "rtsp/rtsp_connection.h"
#include "rtsp/rtsp_request.h"
#include "rtsp/rtsp_status.h"
#include "rtsp/udp_transport.h"
#include "rtsp/url.h"

namespace rtsp {
namespace {

// A name is looked up when the connection is made (each attempt looks it up anew).
uint32_t HostAddress(const RtspUrl& url) {
    if (url.ipv6) return platform::kInvalidAddress;  // the stream transport is IPv4 only
    return platform::ResolveIpv4(url.host.c_str());
}

}  // namespace

RtspClient::RtspClient(Environment& env, std::string url, ClientOptions options)
    : env_(env), url_(std::move(url)), baseUrl_(url_), options_(std::move(options)) {
    RtspUrl parsed;
    if (ParseRtspUrl(url_, &parsed) && !parsed.user.empty())
        auth_ = Authenticator(parsed.user, parsed.password);
}

RtspClient::~RtspClient() {
    env_.loop().cancel(keepAliveTimer_);
    env_.loop().cancel(reapTask_);
    env_.loop().cancel(failTask_);
    env_.loop().cancel(connectFailTask_);
    for (auto& entry : pending_) env_.loop().cancel(entry.second->timeout);
    for (MediaSubsession* sub : setUp_) {
        sub->client_ = nullptr;
        // Interleaved RTCP went through this client's connection.
        if (sub->tcp_ && sub->source_ != nullptr) sub->source_->stopRtcp(false);
    }
}

size_t RtspClient::pendingRequests() const { return pending_.size(); }

bool RtspClient::ensureConnection() {
    if (connection_ != nullptr && !connection_->failed()) return true;
    RtspUrl parsed;
    if (!ParseRtspUrl(url_, &parsed)) return false;
    uint32_t address = HostAddress(parsed);
    if (address == platform::kInvalidAddress) {
        // A name that gives no IPv4 address: reported from the loop like a failed connect.
        env_.loop().cancel(connectFailTask_);
        connectFailTask_ = env_.loop().schedule(0, [this] {
            connectFailTask_ = 0;
            onConnectionFailed(EADDRNOTAVAIL, "RTSP host has no IPv4 address");
        });
        return false;
    }
    if (connection_ != nullptr) retire(std::move(connection_));
    InterleavedReader::Handlers handlers;
    handlers.isChannel = [this](uint8_t channel) { return channels_.count(channel) != 0; };
    handlers.onPacket = [this](uint8_t channel, uint8_t* data, size_t size, const uint8_t* start) {
        onInterleaved(channel, data, size, start);
    };
    handlers.onResponse = [this](RtspResponse& head, std::string body) {
        onResponse(head, std::move(body));
    };
    handlers.onBadResponse = [this](const RtspResponse* head) { onBadResponse(head); };
    handlers.onRequest = [this](RtspRequestHead& head, std::string) { onServerRequest(head); };
    connection_ = std::make_unique<RtspConnection>(
        env_, std::move(handlers),
        [this](int error, const std::string& what) { onConnectionFailed(error, what); });
    int error = 0;
    if (!connection_->open(address, parsed.port, &error, options_.openConnection)) {
        // Reported from the loop like any later failure, once.
        env_.loop().cancel(connectFailTask_);
        connectFailTask_ = env_.loop().schedule(0, [this, error] {
            connectFailTask_ = 0;
            onConnectionFailed(error, "RTSP connect failed");
        });
    }
    return true;
}

void RtspClient::retire(std::unique_ptr<RtspConnection> connection) {
    // A connection may fail inside its own handlers: it is destroyed from the loop.
    retired_.push_back(std::move(connection));
    if (reapTask_ == 0)
        reapTask_ = env_.loop().schedule(0, [this] {
            reapTask_ = 0;
            retired_.clear();
        });
}

int RtspClient::issue(std::unique_ptr<Request> request) {
    RtspUrl parsed;
    if (!ParseRtspUrl(url_, &parsed) || parsed.ipv6) {
        TRELVIK_LOG_ERROR("rtsp: %s not sent: the URL has no IPv4 host", request->method.c_str());
        return -1;
    }
    if (!ensureConnection()) {
        TRELVIK_LOG_ERROR("rtsp: %s not sent: the host has no IPv4 address",
                          request->method.c_str());
        return -1;
    }
    request->url = StripCredentials(request->url);
    request->cseq = nextCseq_++;
    int cseq = request->cseq;
    if (request->url.find_first_of(" \r\n") != std::string::npos) {
        // A control attribute that would break the request line (or smuggle a header in).
        TRELVIK_LOG_ERROR("rtsp: %s not sent: its URL holds a space or line break",
                          request->method.c_str());
        failLater(std::move(request), -EINVAL, "invalid request URL");
        return cseq;
    }
    transmit(*request);
    if (request->handler || request->keepAlive || request->subsession != nullptr) {
        if (options_.responseTimeoutMs > 0) {
            request->timeout =
                env_.loop().schedule(int64_t(options_.responseTimeoutMs) * 1000, [this, cseq] {
                    std::unique_ptr<Request> r = takeRequest(cseq);
                    if (r) complete(std::move(r), -ETIMEDOUT, "no answer in time");
                });
        }
        pending_[cseq] = std::move(request);
    }
    return cseq;
}

void RtspClient::transmit(Request& request) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (auth_.haveChallenge())
        headers.emplace_back("Authorization", auth_.authorization(request.method, request.url));
    headers.emplace_back("User-Agent", options_.userAgent);
    // Every request of a running session names it, OPTIONS too: servers refresh a session's
    // time-out only on requests that carry its id.
    if (!sessionId_.empty() && request.method != "DESCRIBE")
        headers.emplace_back("Session", sessionId_);
    for (const auto& h : request.headers) headers.push_back(h);
    std::string text =
        BuildRequest(request.method, request.url, request.cseq, headers, request.body);
    TRELVIK_LOG_DEBUG("rtsp: sending %s CSeq %d", request.method.c_str(), request.cseq);
    if (connection_ != nullptr && !connection_->failed() && !connection_->send(text) &&
        !connection_->failed()) {
        TRELVIK_LOG_ERROR("rtsp: output queue full, %s dropped", request.method.c_str());
    }
}

std::unique_ptr<RtspClient::Request> RtspClient::takeRequest(int cseq) {
    auto it = pending_.find(cseq);
    if (it == pending_.end()) return nullptr;
    std::unique_ptr<Request> request = std::move(it->second);
    pending_.erase(it);
    env_.loop().cancel(request->timeout);
    return request;
}

void RtspClient::complete(std::unique_ptr<Request> request, int code, std::string text) {
    if (request->subsession != nullptr && code != 0) {
        // A failed SETUP leaves no transport behind.
        MediaSubsession* sub = request->subsession;
        sub->udp_.reset();
    }
    ResponseHandler handler = std::move(request->handler);
    request.reset();
    if (handler) handler(code, std::move(text));
}

void RtspClient::failLater(std::unique_ptr<Request> request, int code, std::string text) {
    failing_.push_back(Failure{std::move(request), code, std::move(text)});
    if (failTask_ == 0)
        failTask_ = env_.loop().schedule(0, [this] {
            failTask_ = 0;
            std::vector<Failure> list = std::move(failing_);
            failing_.clear();
            for (auto& f : list) complete(std::move(f.request), f.code, std::move(f.text));
        });
}

void RtspClient::onResponse(RtspResponse& head, std::string body) {
    int cseq = head.cseq;
    if (cseq < 0 && !pending_.empty()) cseq = pending_.begin()->first;
    std::unique_ptr<Request> request = takeRequest(cseq);
    if (!request) {
        TRELVIK_LOG_INFO("rtsp: answer with CSeq %d matches no request", head.cseq);
        return;
    }
    const std::string& publicHeader = head.header("public");
    if (request->method == "OPTIONS" && head.status / 100 == 2) {
        optionsAnswered_ = true;
        public_ = publicHeader;
    }
    if (head.status == kRtspUnauthorized && !request->authRetried && auth_.hasCredentials()) {
        auto it = head.headers.find("www-authenticate");
        if (it != head.headers.end() && auth_.takeChallenge(it->second)) {
            // One retry with the credentials; a second 401 goes to the handler.
            request->authRetried = true;
            request->cseq = nextCseq_++;
            int next = request->cseq;
            transmit(*request);
            if (options_.responseTimeoutMs > 0) {
                request->timeout =
                    env_.loop().schedule(int64_t(options_.responseTimeoutMs) * 1000, [this, next] {
                        std::unique_ptr<Request> r = takeRequest(next);
                        if (r) complete(std::move(r), -ETIMEDOUT, "no answer in time");
                    });
            }
            pending_[next] = std::move(request);
            return;
        }
    }
    if (head.status / 100 != 2) {
        TRELVIK_LOG_ERROR("rtsp: %s answered %d %s", request->method.c_str(), head.status,
                          head.reason.c_str());
        complete(std::move(request), head.status, head.reason);
        return;
    }
    const std::string& session = head.header("session");
    if (!session.empty() && request->method != "TEARDOWN") {
        // Later answers often repeat the id without the time-out: the known one stays.
        unsigned timeout = 0;
        ParseSessionHeader(session, &sessionId_, &timeout);
        if (timeout > 0) sessionTimeout_ = timeout;
    }
    if (request->method == "DESCRIBE") {
        const std::string& base = head.header("content-base");
        const std::string& location = head.header("content-location");
        if (!base.empty()) {
            baseUrl_ = base;
        } else if (!location.empty()) {
            baseUrl_ = location;
        }
        complete(std::move(request), 0, std::move(body));
        return;
    }
    if (request->method == "SETUP") {
        if (!finishSetup(*request, head)) {
            complete(std::move(request), -EPROTO, "unusable Transport in the SETUP answer");
            return;
        }
        scheduleKeepAlive();
    }
    if (request->method == "TEARDOWN") {
        sessionId_.clear();
        env_.loop().cancel(keepAliveTimer_);
    }
    std::string text = request->method == "SETUP" ? head.reason : std::move(body);
    complete(std::move(request), 0, std::move(text));
}

bool RtspClient::finishSetup(Request& request, const RtspResponse& head) {
    MediaSubsession* sub = request.subsession;
    if (sub == nullptr || sub->source_ == nullptr) return false;
    sub->sessionId_ = sessionId_;
    TransportInfo transport = ParseTransportHeader(head.header("transport"));
    RtpSource& source = *sub->source_;
    if (sub->tcp_) {
        int rtp = transport.interleavedRtp >= 0 ? transport.interleavedRtp : sub->rtpChannel_;
        int rtcp = transport.interleavedRtcp >= 0 ? transport.interleavedRtcp : rtp + 1;
        if (rtp < 0 || rtp > 255 || rtcp > 255) return false;
        sub->rtpChannel_ = rtp;
        source.setReordering(false);
        channels_[rtp] = sub;
        channels_[rtcp] = sub;
        uint8_t channel = static_cast<uint8_t>(rtcp);
        source.startRtcp(
            [this, channel](const uint8_t* data, size_t size) {
                if (connection_ != nullptr) connection_->sendInterleaved(channel, data, size);
            },
            options_.rtcpIntervalMs);
        return true;
    }
    if (sub->udp_ == nullptr) return false;
    uint32_t server = connection_ != nullptr ? connection_->peerAddress() : 0;
    uint32_t named = transport.source.empty() ? platform::kInvalidAddress
                                              : platform::ParseIpv4(transport.source.c_str());
    if (named != platform::kInvalidAddress) server = named;
    UdpTransport* udp = sub->udp_.get();
    source.setReordering(true);
    udp->start(source, server, static_cast<uint16_t>(transport.serverPortRtp),
               static_cast<uint16_t>(transport.serverPortRtcp));
    source.startRtcp([udp](const uint8_t* data, size_t size) { udp->sendRtcp(data, size); },
                     options_.rtcpIntervalMs);
    return true;
}

void RtspClient::onBadResponse(const RtspResponse* head) {
    int cseq = head != nullptr ? head->cseq : -1;
    if (cseq < 0 && !pending_.empty()) cseq = pending_.begin()->first;
    std::unique_ptr<Request> request = takeRequest(cseq);
    if (!request) return;
    if (head != nullptr)
        complete(std::move(request), -EMSGSIZE, "answer too large");
    else
        complete(std::move(request), -EPROTO, "malformed answer");
}

void RtspClient::onServerRequest(const RtspRequestHead& head) {
    // Some servers ask the client too (OPTIONS or GET_PARAMETER as their own keep-alive, a
    // SET_PARAMETER); an unanswered request can make them drop the session. What this client has
    // nothing to do for is answered as not implemented.
    bool known = head.method == "OPTIONS" || head.method == "GET_PARAMETER" ||
                 head.method == "SET_PARAMETER";
    const int status = known ? kRtspOk : kRtspNotImplemented;
    std::string answer = "RTSP/1.0 " + std::to_string(status) + " " + RtspReasonPhrase(status) +
                         "\r\nCSeq: " + std::to_string(head.cseq < 0 ? 0 : head.cseq) + "\r\n";
    if (!head.header("session").empty()) answer += "Session: " + head.header("session") + "\r\n";
    if (head.method == "OPTIONS") answer += "Public: OPTIONS, GET_PARAMETER, SET_PARAMETER\r\n";
    answer += "User-Agent: " + options_.userAgent + "\r\n\r\n";
    TRELVIK_LOG_INFO("rtsp: server sent %s, answered %d", head.method.c_str(), status);
    if (connection_ != nullptr) connection_->send(answer);
}

void RtspClient::onConnectionFailed(int errorNumber, const std::string& what) {
    env_.reportError(errorNumber, what);
    std::map<int, std::unique_ptr<Request>> failed = std::move(pending_);
    pending_.clear();
    for (auto& entry : failed) {
        env_.loop().cancel(entry.second->timeout);
        complete(std::move(entry.second), errorNumber > 0 ? -errorNumber : -EIO, what);
    }
    // Interleaved streams end with the connection.
    std::vector<MediaSubsession*> tcpSubs;
    for (MediaSubsession* sub : setUp_)
        if (sub->tcp_ && sub->source_ != nullptr) tcpSubs.push_back(sub);
    for (MediaSubsession* sub : tcpSubs) {
        sub->source_->stopRtcp(false);
        sub->source_->endOfStream();
    }
    channels_.clear();
}

void RtspClient::onInterleaved(uint8_t channel, uint8_t* data, size_t size,
                               const uint8_t* bufferStart) {
    auto it = channels_.find(channel);
    if (it == channels_.end() || it->second->source_ == nullptr) return;
    MediaSubsession* sub = it->second;
    if (channel == sub->rtpChannel_)
        sub->source_->handleRtpPacket(data, size, bufferStart);
    else
        sub->source_->handleRtcpPacket(data, size);
}

void RtspClient::detachSubsession(MediaSubsession* subsession) {
    for (auto it = channels_.begin(); it != channels_.end();)
        it = it->second == subsession ? channels_.erase(it) : std::next(it);
    for (auto& entry : pending_)
        if (entry.second->subsession == subsession) entry.second->subsession = nullptr;
    for (auto& failure : failing_)
        if (failure.request->subsession == subsession) failure.request->subsession = nullptr;
    for (auto it = setUp_.begin(); it != setUp_.end();)
        it = *it == subsession ? setUp_.erase(it) : std::next(it);
    subsession->client_ = nullptr;
}

void RtspClient::scheduleKeepAlive() {
    if (!options_.keepAlive || keepAliveTimer_ != 0) return;
    unsigned timeout = sessionTimeout_ > 0 ? sessionTimeout_ : kDefaultSessionTimeoutSeconds;
    // Half the time-out: one lost keep-alive still leaves time for the next.
    int64_t delayUs = int64_t(timeout) * 1000000 / 2;
    if (delayUs < 1000000) delayUs = 1000000;
    keepAliveTimer_ = env_.loop().schedule(delayUs, [this] {
        keepAliveTimer_ = 0;
        sendKeepAlive();
        scheduleKeepAlive();
    });
}

void RtspClient::sendKeepAlive() {
    if (sessionId_.empty()) return;
    auto request = std::make_unique<Request>();
    // GET_PARAMETER when the server listed it; otherwise (or before knowing) OPTIONS, whose
    // answer tells what the server has.
    request->method =
        optionsAnswered_ && ListsMethod(public_, "GET_PARAMETER") ? "GET_PARAMETER" : "OPTIONS";
    request->url = baseUrl_;
    request->keepAlive = true;
    ++keepAlivesSent_;
    issue(std::move(request));
}

}  // namespace rtsp
