/*
 * Runs the client side of RTSP on the event loop: turns requests into text with CSeq, login and
 * session id, sends them over one connection opened on demand, and matches answers to waiting
 * requests by CSeq. A request goes from issue through transmit into pending_, leaves it through
 * takeRequest on an answer, time-out or detected bad answer, and ends in complete, which runs its
 * handler. A SETUP answer also binds the subsession to interleaved channels or its UDP transport
 * and starts RTCP and the keep-alive timer. Handlers get 0 for success, a positive RTSP status for
 * a refusal, or a negative errno value.
 */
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

// baseUrl_ copies the member url_, because the parameter has already been moved from; url_
// therefore has to be declared before it. A URL that does not parse is not reported here: the
// first issue returns -1 for it.
RtspClient::RtspClient(Environment& env, std::string url, ClientOptions options)
    : env_(env), url_(std::move(url)), baseUrl_(url_), options_(std::move(options)) {
    RtspUrl parsed;
    if (ParseRtspUrl(url_, &parsed) && !parsed.user.empty())
        auth_ = Authenticator(parsed.user, parsed.password);
}

// The scheduled tasks capture this, so they are cancelled before the members go. Handlers of
// requests still waiting are not run. Subsessions outlive this call and lose their back pointer
// here.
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

// Counts requests waiting for an answer; those queued in failing_, and those sent without any
// interest in the answer, are not included.
size_t RtspClient::pendingRequests() const { return pending_.size(); }

// Drops the session on this side only, with no TEARDOWN sent. With the id empty, transmit leaves
// out the Session header and sendKeepAlive does nothing.
void RtspClient::forgetSession() {
    sessionId_.clear();
    sessionTimeout_ = 0;
    env_.loop().cancel(keepAliveTimer_);
}

// Returns false only when the URL does not parse. A failed open still returns true, since that
// failure reaches the requests later through onConnectionFailed.
bool RtspClient::ensureConnection() {
    if (connection_ != nullptr && !connection_->failed()) return true;
    RtspUrl parsed;
    if (!ParseRtspUrl(url_, &parsed)) return false;
    // The old connection is retired only after the URL has parsed, and handed over rather than
    // destroyed, because this call may come from one of its own handlers.
    if (connection_ != nullptr) retire(std::move(connection_));
    InterleavedReader::Handlers handlers;
    // Asks channels_ at the time of each call, so channels added by a later SETUP on the same
    // connection are recognised without setting the handlers again.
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
    // The name is looked up anew for each connection, off the loop and bounded in time.
    RtspConnection::Target target;
    target.host = parsed.host;
    target.port = parsed.port;
    target.opener = options_.openConnection;
    target.lookUp = options_.lookUp;
    target.lookUpTimeoutMs = static_cast<int>(options_.lookUpTimeoutMs);
    target.tls = parsed.tls;
    target.httpTunnel = options_.httpTunnel;
    target.tunnelPath = parsed.path;
    // An IPv6 host gets brackets so that its own colons cannot be taken for the one before the
    // port.
    target.hostPort =
        (parsed.ipv6 ? "[" + parsed.host + "]" : parsed.host) + ":" + std::to_string(parsed.port);
    target.userAgent = options_.userAgent;
    target.tlsOptions.fingerprint = options_.tlsFingerprint;
    int error = 0;
    if (!connection_->open(target, &error)) {
        // Reported from the loop like any later failure, once.
        env_.loop().cancel(connectFailTask_);
        // Running from the loop gives issue time to store its request in pending_ first;
        // onConnectionFailed then finds it there and completes it with the error.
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
    // One task empties the whole list, so several connections retired before it runs share it.
    // reapTask_ returns to 0 first, which lets the next retire schedule again.
    if (reapTask_ == 0)
        reapTask_ = env_.loop().schedule(0, [this] {
            reapTask_ = 0;
            retired_.clear();
        });
}

// Takes ownership of the request and returns its CSeq, or -1 if the URL is unusable, in which case
// the handler is not called. A request that cannot be written still returns its CSeq and fails
// later from the loop.
int RtspClient::issue(std::unique_ptr<Request> request) {
    if (!ensureConnection()) {
        TRELVIK_LOG_ERROR("rtsp: %s not sent: the URL cannot be used", request->method.c_str());
        return -1;
    }
    // A login inside the URL must not go out on the request line; auth_ keeps the one from the
    // client's own URL for the Authorization header.
    request->url = StripCredentials(request->url);
    request->cseq = nextCseq_++;
    int cseq = request->cseq;
    if (!transmit(*request)) {
        failLater(std::move(request), -EINVAL, "request text holds a line break");
        return cseq;
    }
    // Only requests somebody waits for are tracked. The answer to any other finds no entry and is
    // just logged by onResponse.
    if (request->handler || request->keepAlive || request->subsession != nullptr) {
        if (options_.responseTimeoutMs > 0) {
            // The task captures the CSeq, not the request: if the request has already left
            // pending_, takeRequest returns null and nothing is completed twice.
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

// Returns false only if the request cannot be written as valid text. A failed connection or a full
// output queue still gives true, so the request stays pending until the connection failure or its
// time-out ends it.
bool RtspClient::transmit(Request& request) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (auth_.haveChallenge()) {
        // Computed anew for each sending, from this method and URL, so a retry after a 401 uses
        // the challenge just taken.
        std::string authorization = auth_.authorization(request.method, request.url);
        if (authorization.empty()) {
            TRELVIK_LOG_ERROR("rtsp: %s not sent: the credentials hold a control character",
                              request.method.c_str());
            return false;
        }
        headers.emplace_back("Authorization", std::move(authorization));
    }
    headers.emplace_back("User-Agent", options_.userAgent);
    // Every request of a running session names it, OPTIONS too: servers refresh a session's
    // time-out only on requests that carry its id.
    if (!sessionId_.empty() && request.method != "DESCRIBE")
        headers.emplace_back("Session", sessionId_);
    for (const auto& h : request.headers) headers.push_back(h);
    // Every value here may come from outside (the URL, the login, the description, the server's
    // own headers): none may end a line and start a header of its own.
    bool safe = IsSafeHeaderText(request.url) && request.url.find(' ') == std::string::npos;
    for (const auto& h : headers) safe = safe && IsSafeHeaderText(h.second);
    if (!safe) {
        TRELVIK_LOG_ERROR("rtsp: %s not sent: its URL or a header holds a space or line break",
                          request.method.c_str());
        return false;
    }
    std::string text =
        BuildRequest(request.method, request.url, request.cseq, headers, request.body);
    TRELVIK_LOG_DEBUG("rtsp: sending %s CSeq %d", request.method.c_str(), request.cseq);
    if (connection_ != nullptr && !connection_->failed() && !connection_->send(text) &&
        !connection_->failed()) {
        TRELVIK_LOG_ERROR("rtsp: output queue full, %s dropped", request.method.c_str());
    }
    return true;
}

// The one way a single request leaves pending_. Removing the entry and cancelling its time-out
// together means that whichever comes first, answer or time-out, gets the request, and the other
// finds nothing.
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
    // The handler is moved out and the request destroyed before the call, so the handler runs with
    // no request state left behind and may issue new requests.
    ResponseHandler handler = std::move(request->handler);
    request.reset();
    if (handler) handler(code, std::move(text));
}

// Puts the failure off to the loop, so that issue has returned the CSeq to its caller before the
// handler for it runs.
void RtspClient::failLater(std::unique_ptr<Request> request, int code, std::string text) {
    failing_.push_back(Failure{std::move(request), code, std::move(text)});
    if (failTask_ == 0)
        failTask_ = env_.loop().schedule(0, [this] {
            failTask_ = 0;
            // The batch is moved out and failTask_ is already 0, so a failure added by one of
            // these handlers gets a new task instead of changing the list being walked.
            std::vector<Failure> list = std::move(failing_);
            failing_.clear();
            for (auto& f : list) complete(std::move(f.request), f.code, std::move(f.text));
        });
}

// Order matters here: the 401 retry and the redirect come first because they reuse the request,
// then refusals end it, and only a 2xx answer may change session, base URL or transport.
void RtspClient::onResponse(RtspResponse& head, std::string body) {
    int cseq = head.cseq;
    // An answer without a usable CSeq is given to the oldest waiting request: pending_ is ordered
    // by CSeq and numbers only grow, so begin() is the earliest.
    if (cseq < 0 && !pending_.empty()) cseq = pending_.begin()->first;
    std::unique_ptr<Request> request = takeRequest(cseq);
    if (!request) {
        TRELVIK_LOG_INFO("rtsp: answer with CSeq %d matches no request", head.cseq);
        return;
    }
    const std::string& publicHeader = head.header("public");
    if (request->method == "OPTIONS" && head.status / 100 == 2) {
        // Kept for sendKeepAlive, which picks its method from this list. The answer to an OPTIONS
        // keep-alive fills it too.
        optionsAnswered_ = true;
        public_ = publicHeader;
    }
    if (head.status == kRtspUnauthorized && !request->authRetried && auth_.hasCredentials()) {
        auto it = head.headers.find("www-authenticate");
        if (it != head.headers.end() && auth_.takeChallenge(it->second)) {
            // One retry with the credentials; a second 401 goes to the handler.
            request->authRetried = true;
            // The retry is a new request on the wire, so it needs its own CSeq; the time-out and
            // the pending_ entry below use the new number. The same object is kept, and with it
            // the handler.
            request->cseq = nextCseq_++;
            int next = request->cseq;
            if (!transmit(*request)) {
                complete(std::move(request), -EINVAL, "request text holds a line break");
                return;
            }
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
    if (request->method == "DESCRIBE" &&
        (head.status == kRtspMovedPermanently || head.status == kRtspMovedTemporarily) &&
        followRedirect(request, head.header("location"))) {
        return;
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
        // Content-Base wins over Content-Location. With neither, baseUrl_ stays the URL the client
        // was created with or last redirected to.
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
        // The transport is bound before the handler runs, so a handler that gets 0 finds the
        // subsession ready to receive.
        if (!finishSetup(*request, head)) {
            complete(std::move(request), -EPROTO, "unusable Transport in the SETUP answer");
            return;
        }
        scheduleKeepAlive();
    }
    // Reached only for a 2xx answer; a refused TEARDOWN leaves the session id and the keep-alive
    // in place.
    if (request->method == "TEARDOWN") {
        sessionId_.clear();
        env_.loop().cancel(keepAliveTimer_);
    }
    // A SETUP handler gets the reason phrase as its text; other handlers get the answer's body.
    std::string text = request->method == "SETUP" ? head.reason : std::move(body);
    complete(std::move(request), 0, std::move(text));
}

// Takes the request only when it returns true. On false the caller still owns it and passes the
// redirect status on to the handler as a refusal.
bool RtspClient::followRedirect(std::unique_ptr<Request>& request, const std::string& location) {
    if (request->redirects >= kMaxRedirects) {
        TRELVIK_LOG_ERROR("rtsp: DESCRIBE redirected more than %d times", kMaxRedirects);
        return false;
    }
    RtspUrl from, to;
    std::string target = StripCredentials(location);
    if (!target.empty() && target[0] == '/') {
        // A path on the same server.
        const size_t authority = url_.find("://") + 3;
        target = url_.substr(0, url_.find_first_of("/?", authority)) + target;
    }
    if (!ParseRtspUrl(url_, &from) || !ParseRtspUrl(target, &to)) {
        TRELVIK_LOG_ERROR("rtsp: DESCRIBE redirected to an unusable location");
        return false;
    }
    // Same scheme, or up to RTSPS; never from TLS down to plain RTSP.
    if (from.tls && !to.tls) {
        TRELVIK_LOG_ERROR("rtsp: redirect from rtsps:// to rtsp:// refused");
        return false;
    }
    if (ToLower(from.host) != ToLower(to.host)) {
        // The credentials were given for the first host only.
        auth_ = Authenticator();
        TRELVIK_LOG_INFO("rtsp: DESCRIBE redirected to another host, without credentials");
    } else {
        TRELVIK_LOG_INFO("rtsp: DESCRIBE redirected (%d)", request->redirects + 1);
    }
    url_ = target;
    baseUrl_ = target;
    // The next request goes over a connection to the new location.
    if (connection_ != nullptr) retire(std::move(connection_));
    request->url = target;
    // The new location may ask for a login itself, so the single retry is allowed again; the
    // redirect count carries over and bounds a loop.
    request->authRetried = false;
    ++request->redirects;
    issue(std::move(request));
    return true;
}

// Returns false if the answer gives no usable transport or the subsession is gone; onResponse then
// completes the SETUP with -EPROTO.
bool RtspClient::finishSetup(Request& request, const RtspResponse& head) {
    MediaSubsession* sub = request.subsession;
    if (sub == nullptr || sub->source_ == nullptr) return false;
    sub->sessionId_ = sessionId_;
    TransportInfo transport = ParseTransportHeader(head.header("transport"));
    RtpSource& source = *sub->source_;
    if (sub->tcp_) {
        // Channels missing from the answer fall back to the one chosen for the request, and RTCP
        // to the next number. RTP on 255 with no RTCP channel named would give 256, which does not
        // fit the one-byte channel and is refused.
        int rtp = transport.interleavedRtp >= 0 ? transport.interleavedRtp : sub->rtpChannel_;
        int rtcp = transport.interleavedRtcp >= 0 ? transport.interleavedRtcp : rtp + 1;
        if (rtp < 0 || rtp > 255 || rtcp > 255) return false;
        sub->rtpChannel_ = rtp;
        source.setReordering(false);
        // Both channels lead to the same subsession; onInterleaved tells them apart by comparing
        // with rtpChannel_.
        channels_[rtp] = sub;
        channels_[rtcp] = sub;
        uint8_t channel = static_cast<uint8_t>(rtcp);
        // connection_ is read at each report instead of being captured, because it can be replaced
        // or become null while reports still run.
        source.startRtcp(
            [this, channel](const uint8_t* data, size_t size) {
                if (connection_ != nullptr) connection_->sendInterleaved(channel, data, size);
            },
            options_.rtcpIntervalMs);
        return true;
    }
    if (sub->udp_ == nullptr) return false;
    platform::SocketAddress server;
    // By default the media is expected from the address the RTSP connection reached.
    if (connection_ != nullptr) server = connection_->peerAddress();
    // A "source=" of the same family names the sender; another family cannot reach this socket.
    const platform::SocketAddress named = platform::SocketAddress::FromText(transport.source, 0);
    if (!named.empty() && named.isIpv6() == sub->udp_->isIpv6()) server = named;
    UdpTransport* udp = sub->udp_.get();
    source.setReordering(true);
    udp->start(source, server, static_cast<uint16_t>(transport.serverPortRtp),
               static_cast<uint16_t>(transport.serverPortRtcp));
    // The callback holds a plain pointer to the transport, so RTCP has to be stopped before
    // sub->udp_ is released.
    source.startRtcp([udp](const uint8_t* data, size_t size) { udp->sendRtcp(data, size); },
                     options_.rtcpIntervalMs);
    return true;
}

// A null head means the answer could not be read at all, so the oldest waiting request takes the
// failure; with a head, its CSeq picks the request and the cause is size.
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

// Answers directly on the connection, outside pending_ and the CSeq count of this client. A
// missing CSeq is answered as 0, and the session id is echoed only if it cannot break the header
// line.
void RtspClient::onServerRequest(const RtspRequestHead& head) {
    // Some servers ask the client too (OPTIONS or GET_PARAMETER as their own keep-alive, a
    // SET_PARAMETER); an unanswered request can make them drop the session. What this client has
    // nothing to do for is answered as not implemented.
    bool known = head.method == "OPTIONS" || head.method == "GET_PARAMETER" ||
                 head.method == "SET_PARAMETER";
    const int status = known ? kRtspOk : kRtspNotImplemented;
    std::string answer = "RTSP/1.0 " + std::to_string(status) + " " + RtspReasonPhrase(status) +
                         "\r\nCSeq: " + std::to_string(head.cseq < 0 ? 0 : head.cseq) + "\r\n";
    const std::string& session = head.header("session");
    if (!session.empty() && IsSafeHeaderText(session)) answer += "Session: " + session + "\r\n";
    if (head.method == "OPTIONS") answer += "Public: OPTIONS, GET_PARAMETER, SET_PARAMETER\r\n";
    answer += "User-Agent: " + options_.userAgent + "\r\n\r\n";
    TRELVIK_LOG_INFO("rtsp: server sent %s, answered %d", head.method.c_str(), status);
    if (connection_ != nullptr) connection_->send(answer);
}

void RtspClient::onConnectionFailed(int errorNumber, const std::string& what) {
    env_.reportError(errorNumber, what);
    // Moved out first, so a request issued by one of the handlers below lands in the emptied
    // pending_ and is not failed along with these.
    std::map<int, std::unique_ptr<Request>> failed = std::move(pending_);
    pending_.clear();
    for (auto& entry : failed) {
        env_.loop().cancel(entry.second->timeout);
        // Handlers get a negative errno value: a positive error is negated, and 0 or a negative
        // one becomes -EIO.
        complete(std::move(entry.second), errorNumber > 0 ? -errorNumber : -EIO, what);
    }
    // Interleaved streams end with the connection.
    std::vector<MediaSubsession*> tcpSubs;
    // Only interleaved subsessions are collected; UDP ones keep receiving, and the next keep-alive
    // opens a new connection through issue. A separate list is used because the close handlers
    // below may change setUp_.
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
    // A channel can lose its subsession between reads, so a packet without an owner is dropped.
    if (it == channels_.end() || it->second->source_ == nullptr) return;
    MediaSubsession* sub = it->second;
    if (channel == sub->rtpChannel_)
        sub->source_->handleRtpPacket(data, size, bufferStart);
    else
        sub->source_->handleRtcpPacket(data, size);
}

// Removes each pointer the client holds to a subsession in channels_, pending_, failing_ and
// setUp_. A SETUP still under way stays pending without it, so a late answer fails in finishSetup
// instead of touching the subsession.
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
    // A timer already set is left alone, so a second SETUP in the session does not push the next
    // keep-alive back.
    if (!options_.keepAlive || keepAliveTimer_ != 0) return;
    unsigned timeout = sessionTimeout_ > 0 ? sessionTimeout_ : kDefaultSessionTimeoutSeconds;
    // Half the time-out: one lost keep-alive still leaves time for the next.
    int64_t delayUs = int64_t(timeout) * 1000000 / 2;
    if (delayUs < 1000000) delayUs = 1000000;
    keepAliveTimer_ = env_.loop().schedule(delayUs, [this] {
        // Must be 0 before scheduleKeepAlive below, which otherwise returns at once and ends the
        // chain.
        keepAliveTimer_ = 0;
        sendKeepAlive();
        scheduleKeepAlive();
    });
}

void RtspClient::sendKeepAlive() {
    // Without a session there is nothing to refresh, but the timer chain goes on and picks up a
    // session set up later.
    if (sessionId_.empty()) return;
    auto request = std::make_unique<Request>();
    // GET_PARAMETER when the server listed it; otherwise (or before knowing) OPTIONS, whose
    // answer tells what the server has.
    request->method =
        optionsAnswered_ && ListsMethod(public_, "GET_PARAMETER") ? "GET_PARAMETER" : "OPTIONS";
    request->url = baseUrl_;
    // Has no handler, so this flag is what makes issue track the request and give it a time-out;
    // its outcome is then dropped silently by complete.
    request->keepAlive = true;
    ++keepAlivesSent_;
    issue(std::move(request));
}

}  // namespace rtsp
