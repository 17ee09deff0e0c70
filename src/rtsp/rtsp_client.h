// An RTSP client (RFC 2326) over one TCP connection to an IPv4 or IPv6 host (a name is looked up
// off the loop): OPTIONS, DESCRIBE, SETUP, PLAY,
// GET_PARAMETER and TEARDOWN, answered through handlers; CSeq and Session handling; Basic and
// Digest authentication with one retry on 401; RTP and RTCP interleaved in the connection or
// over UDP port pairs (rtsps://: always interleaved, inside TLS); RTCP receiver reports; keep-alive
// before the session times out.
//
// Threads: everything runs on the thread of the environment's event loop; requests may also be
// sent before the loop runs (the connection is made when the first request is sent). Handlers are
// called from the loop, never from inside the send call. The client is destroyed on the loop's
// thread (never from inside one of its handlers): while the loop does not run, or from a handler
// of another client or a posted one on a shared loop; sessions set up with it may be destroyed
// before or after it.
//
// Calling order of a live client:
//   RtspClient client(env, url);  client.sendDescribe(onDescribe, &auth);  env.loop().run(watch);
//   onDescribe(0, sdp): session = MediaSession::createNew(env, sdp); for each subsession:
//     sub->initiate(); sub->rtpSource()->setAuxiliaryReadHandler(...);
//     client.sendSetup(*sub, onSetup, /*streamUsingTcp=*/true);
//   onSetup(0, ...): sub->setSink(make_unique<MySink>(...)); sub->sink()->startPlaying(
//     *sub->readSource(), onEnd); sub->setByeHandler(onEnd); ... client.sendPlay(*session, onPlay);
//   stop: watch = 1; loop.wake(); (join the loop's thread); client.sendTeardown(*session);
//   (on a shared loop: loop.call([&] { close the sinks; client.sendTeardown(*session); destroy }))
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_lookup.h"
#include "platform/socket.h"
#include "rtsp/authenticator.h"
#include "rtsp/environment.h"
#include "rtsp/limits.h"
#include "rtsp/media_session.h"
#include "rtsp/rtsp_message.h"

namespace rtsp {

class RtspConnection;

struct ClientOptions {
    // Answer time-out per request in ms; 0: wait as long as the connection lives.
    uint32_t responseTimeoutMs = 30000;
    // Interval of RTCP receiver reports.
    uint32_t rtcpIntervalMs = 5000;
    // Address the UDP port pairs are bound to ("0.0.0.0" or "127.0.0.1"); for a server reached
    // over IPv6 the same in that family ("::" or "::1").
    std::string udpBindAddress = "0.0.0.0";
    // Longest wait for the host name look-up of a connection (it runs off the loop).
    uint32_t lookUpTimeoutMs = 5000;
    // The look-up (tests put a slow or failing one here); null: the system's resolver.
    platform::HostLookup::Function lookUp;
    // Send keep-alive requests before the session time-out that SETUP announced.
    bool keepAlive = true;
    // How long sendTeardown waits for a full socket to take the TEARDOWN (a loop of its own that
    // no longer runs). 0: what the socket takes now is sent, nothing waits (a shared loop).
    int teardownFlushMs = kTeardownFlushMs;
    std::string userAgent = "Trelvik RTSP";
    // rtsps:// only: the SHA-256 fingerprint of the server's certificate (64 hex digits, ":"
    // between bytes allowed). Set, the certificate is accepted by it alone (self-signed cameras);
    // empty, it must chain to the system's trust store and name the URL's host.
    std::string tlsFingerprint;
    // RTSP over HTTP (rtsp:// only): the GET/POST tunnel to the URL's host and port, media
    // interleaved in it. UDP SETUPs are sent as interleaved ones.
    bool httpTunnel = false;
    // Gives the connected socket of the RTSP connection in place of the look-up and TCP connect
    // to the URL's host and port (an in-memory connection, for tests and fuzzing); the
    // connection owns what it returns. Null: TCP.
    std::function<platform::SocketHandle(const std::string& host, uint16_t port)> openConnection;
};

class RtspClient {
  public:
    // resultCode: 0 success (resultText: the body, e.g. the SDP of DESCRIBE; else the reason
    // phrase), > 0 the RTSP status code of a failure (resultText: the reason phrase), < 0 minus
    // the errno of a connection failure or time-out (resultText: what failed).
    using ResponseHandler = std::function<void(int resultCode, std::string resultText)>;

    RtspClient(Environment& env, std::string url, ClientOptions options = {});
    ~RtspClient();
    RtspClient(const RtspClient&) = delete;
    RtspClient& operator=(const RtspClient&) = delete;

    // The URL requests go to: the one given, or where DESCRIBE was redirected.
    const std::string& url() const { return url_; }
    // The options; a change takes effect with the next connection the client makes.
    ClientOptions& mutableOptions() { return options_; }
    // The URL that control attributes are joined to: the Content-Base of the DESCRIBE answer,
    // else the URL.
    const std::string& baseUrl() const { return baseUrl_; }
    void setBaseUrl(std::string url) { baseUrl_ = std::move(url); }

    // Each returns the request's CSeq (> 0), or -1 when it could not be issued (bad URL, no
    // socket); the handler is then never called. `auth` (copied) replaces the client's
    // credentials; requests without it use the current ones.
    int sendOptions(ResponseHandler handler, const Authenticator* auth = nullptr);
    int sendDescribe(ResponseHandler handler, const Authenticator* auth = nullptr);
    // Binds the UDP port pair (streamUsingTcp false) or picks interleaved channels, and asks for
    // them. On success the subsession's RTP source receives and RTCP reports start.
    int sendSetup(MediaSubsession& subsession, ResponseHandler handler, bool streamUsingTcp);
    // PLAY for the whole session from npt start to end (end < 0: open) at scale.
    int sendPlay(MediaSession& session, ResponseHandler handler, double start = 0.0,
                 double end = -1.0, float scale = 1.0f);
    // PLAY with an absolute range ("clock=start-end"); end may be empty.
    int sendPlay(MediaSession& session, ResponseHandler handler, const std::string& absStart,
                 const std::string& absEnd, float scale = 1.0f);
    int sendGetParameter(MediaSession& session, ResponseHandler handler,
                         const std::string& parameterName = "");
    // TEARDOWN for the session, written to the socket at once; without a handler no answer is
    // awaited, so it works when the loop no longer runs. RTCP BYE goes out for each subsession.
    int sendTeardown(MediaSession& session, ResponseHandler handler = nullptr);

    // The session id and time-out (seconds) of the last SETUP answer ("" / 0 before).
    const std::string& sessionId() const { return sessionId_; }
    unsigned sessionTimeoutSeconds() const { return sessionTimeout_; }
    // Methods of the server's Public header (from an OPTIONS answer), "" until known.
    const std::string& serverPublic() const { return public_; }
    // Forgets the session of the last SETUP (after a TEARDOWN whose answer is not awaited), so
    // that the next SETUP starts a new one; keep-alives stop until then.
    void forgetSession();
    // Requests sent but not answered yet.
    size_t pendingRequests() const;
    // Keep-alive requests sent so far.
    unsigned keepAlivesSent() const { return keepAlivesSent_; }

  private:
    friend class MediaSubsession;
    struct Request;
    int issue(std::unique_ptr<Request> request);
    int issuePlay(MediaSession& session, ResponseHandler handler, const std::string& range,
                  float scale);
    bool ensureConnection();
    // Writes the request; false (nothing written) when its URL or a header value is not safe.
    bool transmit(Request& request);
    void onResponse(RtspResponse& head, std::string body);
    void onBadResponse(const RtspResponse* head);
    void onServerRequest(const RtspRequestHead& head);
    void onConnectionFailed(int errorNumber, const std::string& what);
    void onInterleaved(uint8_t channel, uint8_t* data, size_t size, const uint8_t* bufferStart);
    bool finishSetup(Request& request, const RtspResponse& head);
    // Follows a 301/302 answer to DESCRIBE (at most kMaxRedirects, never from rtsps:// down to
    // rtsp://, the credentials dropped for another host); false when it is not followed.
    bool followRedirect(std::unique_ptr<Request>& request, const std::string& location);
    void scheduleKeepAlive();
    void sendKeepAlive();
    void detachSubsession(MediaSubsession* subsession);
    void complete(std::unique_ptr<Request> request, int code, std::string text);
    void failLater(std::unique_ptr<Request> request, int code, std::string text);
    std::unique_ptr<Request> takeRequest(int cseq);
    void retire(std::unique_ptr<RtspConnection> connection);

    Environment& env_;
    std::string url_;
    std::string baseUrl_;
    ClientOptions options_;
    Authenticator auth_;
    std::unique_ptr<RtspConnection> connection_;
    std::vector<std::unique_ptr<RtspConnection>> retired_;
    TimerToken reapTask_ = 0;
    std::map<int, std::unique_ptr<Request>> pending_;
    struct Failure {
        std::unique_ptr<Request> request;
        int code;
        std::string text;
    };
    std::vector<Failure> failing_;
    TimerToken failTask_ = 0;
    TimerToken connectFailTask_ = 0;
    std::map<int, MediaSubsession*> channels_;  // interleaved RTP and RTCP channel -> subsession
    std::vector<MediaSubsession*> setUp_;       // subsessions that point back at this client
    int nextCseq_ = 1;
    int nextChannel_ = 0;
    std::string sessionId_;
    unsigned sessionTimeout_ = 0;
    std::string public_;
    bool optionsAnswered_ = false;
    TimerToken keepAliveTimer_ = 0;
    unsigned keepAlivesSent_ = 0;
};

}  // namespace rtsp
