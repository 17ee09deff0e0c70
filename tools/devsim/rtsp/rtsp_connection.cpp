/*
 * Serves one client from a single thread. run() polls the TCP socket, the stop event and the
 * session's UDP sockets, gathers bytes until parseMessage() yields a request, and hands it to
 * handle(), which dispatches it and writes one reply. SETUP creates session_ together with
 * sessionId_ and sessionSelector_, PLAY starts it, and TEARDOWN clears all three. Media is sent by
 * the same loop once the buffered requests are answered, so replies and interleaved frames never
 * mix and session_ needs no lock here.
 */
#include "devsim/rtsp/rtsp_connection.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rtsp/rtsp_status.h"

namespace devsim::rtsp {
namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr const char* kPublic = "OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER, TEARDOWN";
constexpr const char* kHugeContentLength = "4294967296";
constexpr std::size_t kLongerBy = 100;

std::string hex32(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// "a-b" → a, b.
bool parsePair(const std::string& text, int* a, int* b) {
    char* end = nullptr;
    const long x = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) return false;
    // A lone number implies the next one: "5000" gives 5000 and 5001, while "5000-" fails. The
    // outputs are written only on success.
    long y = x + 1;
    if (*end == '-') {
        const char* second = end + 1;
        y = std::strtol(second, &end, 10);
        if (end == second) return false;
    }
    // A lone "65535" fails too, because its implied partner is 65536.
    if (x < 0 || x > 65535 || y < 0 || y > 65535) return false;
    *a = static_cast<int>(x);
    *b = static_cast<int>(y);
    return true;
}

// The URL up to and including its selector segment, with a final "/".
std::string baseUrlOf(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t pathStart = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (pathStart == std::string::npos) return url + "/";
    std::size_t end = url.find('/', pathStart + 1);
    if (end == std::string::npos) end = url.size();
    return url.substr(0, end) + "/";
}

}  // namespace

int selectorOfUrl(const std::string& url) {
    const std::size_t scheme = url.find("://");
    std::size_t p = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (p == std::string::npos) return -1;
    ++p;
    long v = 0;
    std::size_t digits = 0;
    // At most six digits are read, which keeps v below 1000000; a seventh is then neither '/' nor
    // '?' and gives -1 below. "/12?x" gives 12, "/12ab" gives -1.
    while (p < url.size() && url[p] >= '0' && url[p] <= '9' && digits < 6) {
        v = v * 10 + (url[p] - '0');
        ++p;
        ++digits;
    }
    if (digits == 0 || (p < url.size() && url[p] != '/' && url[p] != '?')) return -1;
    return static_cast<int>(v);
}

int trackOfUrl(const std::string& url) {
    const std::size_t p = url.rfind("trackID=");
    if (p == std::string::npos) return -1;
    const char* s = url.c_str() + p + 8;
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    return end == s || v < 0 || v > 16 ? -1 : static_cast<int>(v);
}

RtspConnection::RtspConnection(DeviceContext& device, net::UniqueFd fd, const sockaddr_in& peer)
    : device_(device),
      fd_(std::move(fd)),
      peer_(peer),
      rng_(std::random_device{}()),
      auth_(device.config.rtspAuth, device.config.realm, device.config.user, device.config.password,
            device.digestNonce) {}

// Returns when the client closes, the device stops, a message is malformed, a send fails or a
// playing session times out.
void RtspConnection::run() {
    net::setNonBlocking(fd_.get());
    std::string in;
    lastActivity_ = Clock::now();
    const auto timeout = std::chrono::seconds(device_.config.sessionTimeoutSec);
    for (;;) {
        auto now = Clock::now();
        // Rebuilt each round because SETUP may add UDP sockets and TEARDOWN drops them. The order
        // matters: index 0 is the client, index 1 the stop event, and a size above 2 implies that
        // session_ exists.
        std::vector<pollfd> fds = {{fd_.get(), POLLIN, 0}, {device_.stop.fd(), POLLIN, 0}};
        if (session_) {
            for (int u : session_->udpSockets()) fds.push_back({u, POLLIN, 0});
        }
        const int wait = session_ ? session_->msUntilDue(now) : 1000;
        const int n = ::poll(fds.data(), fds.size(), wait);
        // An interrupted poll leaves the zero revents set above, so the round goes on as if
        // nothing had arrived.
        if (n < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        // One copy per round, so its requests and sends see the same faults even if they are
        // changed meanwhile.
        const Faults faults = device_.faults.get();
        if (fds.size() > 2 && drainUdp()) lastActivity_ = Clock::now();
        if (fds[0].revents) {
            char buf[kReadChunk];
            const ssize_t got = ::recv(fd_.get(), buf, sizeof buf, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
            if (got > 0) {
                lastActivity_ = Clock::now();
                // With neverAnswer the bytes are dropped but still count as activity, so requests
                // go unanswered on an open connection.
                if (!faults.rtsp.neverAnswer) in.append(buf, static_cast<std::size_t>(got));
            }
        }
        for (;;) {
            Request req;
            std::size_t used = 0;
            const ParseStatus st = parseMessage(in, &req, &used);
            // Erased before the status is examined, because Incomplete can also consume bytes
            // (blank lines). The loop runs until no whole message is left, so pipelined requests
            // are answered in order.
            in.erase(0, used);
            if (st == ParseStatus::Bad) return;
            if (st == ParseStatus::Incomplete) break;
            if (st == ParseStatus::Interleaved) continue;
            const Outcome o = handle(req, faults);
            if (o == Outcome::Reset) net::resetConnection(fd_);
            if (o != Outcome::Continue) return;
        }
        // Read again because handling requests may have taken time. The timeout applies only while
        // playing; a connection without playback may stay idle.
        now = Clock::now();
        if (session_ && session_->playing()) {
            if (now - lastActivity_ > timeout) return;  // the client stopped keeping it alive
            // What is due leaves as one burst; a round with nothing due (it still notices a
            // stall being lifted) sets no cork. Split writes go without cork and with Nagle's
            // algorithm, as the servers they stand for send.
            if (faults.splitInterleaved != nagle_) {
                nagle_ = faults.splitInterleaved;
                net::sendAtOnce(fd_.get(), !nagle_);
            }
            SendResult r;
            if (session_->msUntilDue(now) == 0 && !nagle_) {
                // burst lives only for this block, so it ends before r is acted on and the socket
                // is reset or closed.
                const net::CorkedSends burst(fd_.get());
                r = session_->sendDue(now);
            } else {
                r = session_->sendDue(now);
            }
            if (r == SendResult::Reset) net::resetConnection(fd_);
            if (r != SendResult::Ok) return;
        }
    }
}

// Discards whatever waits on the UDP sockets; only the fact that something came matters, as a sign
// of life. Needs session_ to be set.
bool RtspConnection::drainUdp() {
    bool any = false;
    for (int u : session_->udpSockets()) {
        uint8_t buf[2048];
        while (::recv(u, buf, sizeof buf, MSG_DONTWAIT) > 0) any = true;
    }
    return any;
}

bool RtspConnection::writeReply(const std::string& text, const Faults& faults) {
    return net::sendAll(fd_.get(), text.data(), text.size(), device_.stop,
                        faults.rtsp.trickleDelayMs);
}

bool RtspConnection::sessionMatches(const Request& request) const {
    const auto s = request.header("Session");
    if (!s || sessionId_.empty()) return false;
    // Parameters are cut off: "1A2B;timeout=60" is compared as "1A2B". Without a ';' the whole
    // value is used.
    return s->substr(0, s->find(';')) == sessionId_;
}

std::shared_ptr<const StreamMedia> RtspConnection::streamOf(const std::string& url,
                                                            int* selector) const {
    *selector = selectorOfUrl(url);
    const auto it = device_.streams.find(*selector);
    return it == device_.streams.end() ? nullptr : it->second;
}

// OPTIONS and unknown methods are answered before the credential check. Error statuses leave the
// connection open, so a client can answer a 401 with credentials on it; only a failed write closes
// it.
RtspConnection::Outcome RtspConnection::handle(const Request& request, const Faults& faults) {
    const std::string cseq = request.header("CSeq").value_or("");
    Reply reply;
    const std::string& m = request.method;
    if (m == "OPTIONS") {
        reply.headers.emplace_back("Public", kPublic);
    } else if (m != "DESCRIBE" && m != "SETUP" && m != "PLAY" && m != "GET_PARAMETER" &&
               m != "TEARDOWN") {
        reply.status = ::rtsp::kRtspNotImplemented;
        reply.headers.emplace_back("Public", kPublic);
    } else if (!auth_.check(request)) {
        reply.status = ::rtsp::kRtspUnauthorized;
        reply.headers.emplace_back("WWW-Authenticate", auth_.challenge());
    } else if (m == "DESCRIBE") {
        reply = onDescribe(request, faults);
    } else if (m == "SETUP") {
        reply = onSetup(request, faults);
    } else if (m == "PLAY") {
        reply = onPlay(request, faults);
    } else if (m == "TEARDOWN") {
        reply = onTeardown(request);
    } else if (!sessionId_.empty() && !sessionMatches(request) && request.header("Session")) {
        reply.status = ::rtsp::kRtspSessionNotFound;  // GET_PARAMETER of another session
    } else if (!sessionId_.empty()) {
        // A GET_PARAMETER without a Session header is accepted as a keep-alive and told the
        // current id. With no session at all it still gets 200, without that header.
        reply.headers.emplace_back("Session", sessionId_);
    }
    if (!writeReply(serializeReply(reply, cseq), faults)) return Outcome::Close;
    return Outcome::Continue;
}

Reply RtspConnection::onDescribe(const Request& request, const Faults& faults) {
    Reply reply;
    if (faults.describeStatus != 0) {
        reply.status = faults.describeStatus;
        return reply;
    }
    int selector = -1;
    const auto media = streamOf(request.url, &selector);
    if (!media) {
        reply.status = ::rtsp::kRtspNotFound;
        return reply;
    }
    // buildSdp() gets the local address of this very connection, the one the client reached, which
    // a bind to all interfaces would not tell. Loopback remains if the lookup fails.
    char host[INET_ADDRSTRLEN] = "127.0.0.1";
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        ::inet_ntop(AF_INET, &local.sin_addr, host, sizeof host);
    }
    reply.body = buildSdp(*media, device_.key.encoded, host, rng_());
    reply.contentType = "application/sdp";
    reply.headers.emplace_back("Content-Base", baseUrlOf(request.url));
    // Only the header lies; the body is sent unchanged. With Longer, a 400-byte body is announced
    // as 500, so a client relying on the length waits for 100 bytes more.
    if (faults.describeContentLength == LengthLie::Huge) {
        reply.contentLength = kHugeContentLength;
    } else if (faults.describeContentLength == LengthLie::Longer) {
        reply.contentLength = std::to_string(reply.body.size() + kLongerBy);
    }
    return reply;
}

Reply RtspConnection::onSetup(const Request& request, const Faults& faults) {
    Reply reply;
    if (faults.setupStatus != 0) {
        reply.status = faults.setupStatus;
        return reply;
    }
    int selector = -1;
    const auto media = streamOf(request.url, &selector);
    if (!media) {
        reply.status = ::rtsp::kRtspNotFound;
        return reply;
    }
    // Once a session exists, a further SETUP must name its id and the same stream. A wrong id, or
    // another selector with a Session header, gives 454; no Session header gives 459.
    if (session_ && (!sessionMatches(request) || selector != sessionSelector_)) {
        reply.status = request.header("Session") ? ::rtsp::kRtspSessionNotFound
                                                 : ::rtsp::kRtspAggregateOperationNotAllowed;
        return reply;
    }
    if (!session_ && request.header("Session")) {
        reply.status = ::rtsp::kRtspSessionNotFound;
        return reply;
    }
    if (session_ && session_->playing()) {
        reply.status = ::rtsp::kRtspMethodNotValidInThisState;
        return reply;
    }
    const int track = trackOfUrl(request.url) < 0 ? 0 : trackOfUrl(request.url);
    const std::size_t tracks = media->audio ? 2 : 1;
    if (static_cast<std::size_t>(track) >= tracks) {
        reply.status = ::rtsp::kRtspNotFound;
        return reply;
    }
    // Transport: the first of the client's offers that the device can serve.
    const std::string transport = request.header("Transport").value_or("");
    // a and b are channels for TCP and ports for UDP; a is -1 without a usable pair.
    // "RTP/AVP/TCP;unicast;interleaved=2-3,RTP/AVP" sets tcp, a = 2 and b = 3, then stops at the
    // comma. A missing header yields one empty item and ends in 461.
    bool tcp = false, udp = false;
    int a = -1, b = -1;
    std::size_t pos = 0;
    while (pos <= transport.size()) {
        std::size_t semi = transport.find_first_of(";,", pos);
        if (semi == std::string::npos) semi = transport.size();
        const std::string item = trim(std::string_view(transport).substr(pos, semi - pos));
        if (item == "RTP/AVP/TCP") tcp = true;
        if (item == "RTP/AVP" || item == "RTP/AVP/UDP") udp = true;
        if (item == "multicast") {
            reply.status = ::rtsp::kRtspUnsupportedTransport;
            return reply;
        }
        if (item.rfind("interleaved=", 0) == 0 && !parsePair(item.substr(12), &a, &b)) a = -1;
        if (item.rfind("client_port=", 0) == 0 && !parsePair(item.substr(12), &a, &b)) a = -1;
        if (semi < transport.size() && transport[semi] == ',') break;  // first alternative only
        pos = semi + 1;
    }
    if (!tcp && !udp) {
        reply.status = ::rtsp::kRtspUnsupportedTransport;
        return reply;
    }
    if (!session_) {
        // The lambda keeps a pointer to this connection; session_ is declared after fd_, so it is
        // destroyed before the socket it sends on.
        session_ =
            std::make_unique<RtpSession>(device_, media, [this](const uint8_t* d, std::size_t n) {
                return net::sendAll(fd_.get(), d, n, device_.stop);
            });
        sessionId_ = hex32(static_cast<uint32_t>(rng_())) + hex32(static_cast<uint32_t>(rng_()));
        sessionSelector_ = selector;
    }
    Track& t = session_->track(static_cast<std::size_t>(track));
    TrackTransport tt;
    std::string answer;
    if (tcp) {
        tt.interleaved = true;
        // Without a usable pair the channels follow the track: track 0 gets 0-1, track 1 gets 2-3.
        // A client's number is taken only up to 255, the most the one-byte channel field of a "$"
        // frame can hold.
        tt.rtpChannel = a >= 0 && a <= 255 ? a : 2 * track;
        tt.rtcpChannel = a >= 0 && b >= 0 && b <= 255 ? b : tt.rtpChannel + 1;
        answer = "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(tt.rtpChannel) + "-" +
                 std::to_string(tt.rtcpChannel);
    } else {
        // UDP has no default: without a client port there is nowhere to send.
        if (a <= 0) {
            reply.status = ::rtsp::kRtspUnsupportedTransport;
            return reply;
        }
        if (!openUdpPair(device_.config.bindHost, &tt)) {
            reply.status = ::rtsp::kRtspNotEnoughBandwidth;
            return reply;
        }
        tt.interleaved = false;
        // Only the ports come from the request; the address is that of the TCP peer.
        tt.rtpDest = peer_;
        tt.rtpDest.sin_port = htons(static_cast<uint16_t>(a));
        tt.rtcpDest = peer_;
        tt.rtcpDest.sin_port = htons(static_cast<uint16_t>(b));
        answer = "RTP/AVP;unicast;client_port=" + std::to_string(a) + "-" + std::to_string(b) +
                 ";server_port=" + std::to_string(tt.serverRtpPort) + "-" +
                 std::to_string(tt.serverRtpPort + 1);
    }
    answer += ";ssrc=" + hex32(t.ssrc);
    // Stored only after every step has succeeded, so a refused SETUP leaves the track's earlier
    // transport in place.
    t.transport = std::move(tt);
    t.setUp = true;
    reply.headers.emplace_back("Transport", answer);
    reply.headers.emplace_back(
        "Session", sessionId_ + ";timeout=" + std::to_string(device_.config.sessionTimeoutSec));
    return reply;
}

Reply RtspConnection::onPlay(const Request& request, const Faults& faults) {
    Reply reply;
    if (faults.playStatus != 0) {
        reply.status = faults.playStatus;
        return reply;
    }
    if (!session_ || !sessionMatches(request)) {
        reply.status = ::rtsp::kRtspSessionNotFound;
        return reply;
    }
    if (!session_->anySetUp()) {
        reply.status = ::rtsp::kRtspMethodNotValidInThisState;
        return reply;
    }
    const std::string base = baseUrlOf(request.url);
    std::string info;
    for (std::size_t i = 0; i < session_->trackCount(); ++i) {
        Track& t = session_->track(i);
        if (!t.setUp) continue;
        if (!info.empty()) info += ",";
        info += "url=" + base + "trackID=" + std::to_string(i) + ";seq=" + std::to_string(t.seq) +
                ";rtptime=" + std::to_string(t.timestampBase);
    }
    // Called after info is built, so seq and rtptime are the values from before the start. run()
    // calls sendDue() only after handle() has written this reply.
    session_->play(Clock::now());
    reply.headers.emplace_back("Session", sessionId_);
    reply.headers.emplace_back("Range", "npt=0.000-");
    reply.headers.emplace_back("RTP-Info", info);
    return reply;
}

Reply RtspConnection::onTeardown(const Request& request) {
    Reply reply;
    if (!session_ || !sessionMatches(request)) {
        reply.status = ::rtsp::kRtspSessionNotFound;
        return reply;
    }
    // The TCP connection stays open, and with the id and selector cleared the next SETUP starts a
    // new session. run() tests session_ again before sending in this round.
    session_.reset();
    sessionId_.clear();
    sessionSelector_ = -1;
    return reply;
}

}  // namespace devsim::rtsp
