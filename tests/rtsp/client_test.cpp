// The RTSP client against a scripted server on 127.0.0.1: the whole DESCRIBE/SETUP/PLAY path
// over TCP interleaved and UDP, authentication retry, keep-alive, error answers, servers that
// misbehave or never answer, TEARDOWN without a running loop, and a stop that wakes the loop.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "client_fixture.h"
#include "collecting_sink.h"
#include "crypto/md5.h"
#include "crypto/sha256.h"
#include "platform/clock.h"
#include "rtp_test_util.h"
#include "rtsp/rtsp_client.h"
#include "support/scripted_rtsp_server.h"

using namespace rtsp_test;
using trelvik_test::InterleavedFrame;
using trelvik_test::RtspReply;
using trelvik_test::RtspRequest;
using trelvik_test::ScriptedRtspServer;

namespace {

// Raw pointers in sinks are borrowed: Start moves each CollectingSink into its subsession, so they
// hold only while media lives and the subsession keeps that sink. The test thread fills everything
// here through handlers that run inside the event loop.
struct Session {
    std::unique_ptr<rtsp::MediaSession> media;
    std::vector<CollectingSink*> sinks;
    Result describe, play;
    // Sized up front because Start takes the address of an element before each SETUP and indexes
    // by subsession. An SDP with more than two subsessions would run past the end.
    std::vector<Result> setups = std::vector<Result>(2);
    int setupsAnswered = 0;
};

// Brings a session to the playing state, as most tests here need it. Each step is sent, then the
// loop is turned until its handler has run. A failed ASSERT returns from this function only, and
// the calling test goes on with whatever has been filled in.
void Start(Fixture& f, rtsp::RtspClient& client, Session& s, bool tcp) {
    client.sendDescribe(Into(s.describe));
    ASSERT_TRUE(f.runUntil([&] { return s.describe.done; }));
    ASSERT_EQ(s.describe.code, 0) << s.describe.text;
    s.media = rtsp::MediaSession::createNew(f.env, s.describe.text);
    ASSERT_NE(s.media, nullptr);
    // As a live client does: the next SETUP once the previous one is answered.
    std::function<void(size_t)> setUpNext = [&, tcp](size_t i) {
        // Ends the chain: the answer to the last SETUP calls in with an index one past the end.
        if (i >= s.media->subsessions().size()) return;
        rtsp::MediaSubsession* raw = s.media->subsessions()[i].get();
        // The subsession must be initiated before its SETUP; without that, sendSetup answers
        // -EINVAL.
        ASSERT_TRUE(raw->initiate());
        Result* result = &s.setups[i];
        client.sendSetup(
            *raw,
            [&, raw, result, i](int code, std::string text) {
                // The code is stored but not judged here, so a refused SETUP would also get a sink
                // and be counted. The handler reaches setUpNext and the session by reference,
                // which holds because Start stays in its wait until both answers are in.
                result->done = true;
                result->code = code;
                result->text = text;
                auto sink = std::make_unique<CollectingSink>(f.env, 2048000);
                // The pointer is noted before the move, since the unique_ptr is empty afterwards.
                s.sinks.push_back(sink.get());
                raw->setSink(std::move(sink));
                raw->sink()->startPlaying(*raw->readSource(), [] {});
                // Counted only once the sink is playing, so when the count reaches 2 both sinks
                // are in place before PLAY is sent and the first frames have somewhere to go.
                ++s.setupsAnswered;
                setUpNext(i + 1);
            },
            tcp);
    };
    setUpNext(0);
    // Expects exactly two subsessions. With one, the count would stay at 1 and the wait would
    // fail.
    ASSERT_TRUE(f.runUntil([&] { return s.setupsAnswered == 2; }));
    client.sendPlay(*s.media, Into(s.play));
    ASSERT_TRUE(f.runUntil([&] { return s.play.done; }));
    ASSERT_EQ(s.play.code, 0);
}

TEST(RtspClient, TcpInterleavedSessionDeliversFramesAndMixedAnswers) {
    Fixture f;
    // The handler names server inside its own initializer. That works because it captures by
    // reference and is called only when a request arrives, after the constructor has returned and
    // the port is known.
    ScriptedRtspServer server([&](const RtspRequest& r) { return Standard(r, server.port()); });
    rtsp::ClientOptions options;
    // A short report interval, so that the wait for receiver reports at the end of the test is
    // soon over.
    options.rtcpIntervalMs = 100;
    rtsp::RtspClient client(f.env, Fixture::Url(server), options);
    Session s;
    Start(f, client, s, true);
    for (const Result& r : s.setups) EXPECT_EQ(r.code, 0);
    auto requests = server.Requests();
    // One DESCRIBE, two SETUPs and one PLAY, which gives the indexes used below.
    ASSERT_EQ(requests.size(), 4u);
    std::string base = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/live/";
    EXPECT_EQ(requests[0].method, "DESCRIBE");
    EXPECT_EQ(requests[0].Header("accept"), "application/sdp");
    EXPECT_EQ(requests[1].url, base + "trackID=0");  // control joined to Content-Base
    EXPECT_EQ(requests[1].Header("transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
    // The first SETUP has no session to name yet. The second must carry the identifier that came
    // with the first answer.
    EXPECT_EQ(requests[1].Header("session"), "");
    EXPECT_EQ(requests[2].Header("transport"), "RTP/AVP/TCP;unicast;interleaved=2-3");
    EXPECT_EQ(requests[2].Header("session"), "abc123");
    EXPECT_EQ(requests[3].url, base);  // "*" is the base itself
    EXPECT_EQ(requests[3].Header("range"), "npt=0.000-");
    EXPECT_EQ(client.sessionTimeoutSeconds(), 60u);

    // Video and audio frames, with garbage, an unknown channel and a stray answer mixed in.
    Bytes nal = Nal({0x65}, 4000, 1), audio = Nal({0xD5}, 160, 2);
    // Everything is gathered into one string and sent at once, so the client has to find each
    // boundary itself instead of relying on one message per read.
    std::string stream;
    uint16_t seq = 1;
    for (const Bytes& p : FuA(nal, 1400))
        stream += InterleavedFrame(0, RtpPacket(seq++, 0, false, p));
    // Neither piece belongs to the session: the text is no frame and no answer, and channel 7 lies
    // outside the negotiated 0 to 3. The client must step over both without losing its place.
    stream += "noise\r\n" + InterleavedFrame(7, {1, 2, 3});
    // No request carried CSeq 999, so this answer has no handler to go to and must not disturb the
    // frames after it.
    stream += "RTSP/1.0 200 OK\r\nCSeq: 999\r\n\r\n";
    stream += InterleavedFrame(2, RtpPacket(1, 0, true, audio, 8));
    Bytes small = Nal({0x41}, 30, 3);
    // The video sequence numbers run on from the fragments, so the junk in between does not look
    // like packet loss.
    stream += InterleavedFrame(0, RtpPacket(seq++, 3600, true, small));
    ASSERT_TRUE(server.Send(stream));
    ASSERT_TRUE(f.runUntil(
        [&] { return s.sinks[0]->frames.size() == 2 && s.sinks[1]->frames.size() == 1; }));
    EXPECT_EQ(s.sinks[0]->frames, (std::vector<Bytes>{nal, small}));
    EXPECT_EQ(s.sinks[1]->frames, std::vector<Bytes>{audio});
    // Receiver reports go out on the RTCP channels.
    EXPECT_TRUE(f.runUntil([&] {
        // Indexed by channel number: 1 and 3 are the second channels of the pairs 0-1 and 2-3.
        // Both are needed, which shows that each subsession reports on its own channel.
        auto counts = server.InterleavedCounts();
        return counts[1] > 0 && counts[3] > 0;
    }));
    EXPECT_TRUE(f.errors.empty());
}

TEST(RtspClient, InterleavedPacketKeepsItsFramingInTheBuffer) {
    Fixture f;
    ScriptedRtspServer server([&](const RtspRequest& r) { return Standard(r, server.port()); });
    rtsp::RtspClient client(f.env, Fixture::Url(server));
    Session s;
    Start(f, client, s, true);
    std::vector<long> offsets;
    bool framed = true;
    // Set after Start, when the RTP source exists. The handler gets the packet in place together
    // with the start of the buffer it lies in, so the difference of the two pointers is the
    // packet's offset.
    s.media->subsessions()[0]->rtpSource()->setAuxiliaryReadHandler(
        [&](uint8_t* packet, size_t size, const uint8_t* start) {
            // In the check below, the offset test must stay first, because it keeps the negative
            // indexes inside the buffer. The length is big-endian: the 32-byte second packet has
            // 0x00 0x20 before it, and 0 << 8 | 32 = 32.
            offsets.push_back(packet - start);
            // The "$" header stands right before the packet in the same buffer.
            if (packet - start < 4 || packet[-4] != '$' || packet[-3] != 0 ||
                size_t(packet[-2] << 8 | packet[-1]) != size)
                framed = false;
        });
    // The largest frame length the field can hold: a 65535-byte packet, then a small one.
    Bytes big = Nal({0x41}, 65535 - 12, 1), small = Nal({0x41}, 20, 2);
    // The first packet is 12 header bytes plus 65523 of payload, 65535 or 0xFFFF in the length
    // field. With its 4 framing bytes it takes 65539 bytes of the stream, so the cut at 30000
    // falls well inside it.
    std::string stream = InterleavedFrame(0, RtpPacket(1, 0, true, big)) +
                         InterleavedFrame(0, RtpPacket(2, 3600, true, small));
    // Sent in two pieces that cut the first packet.
    ASSERT_TRUE(server.Send(stream.substr(0, 30000)));
    // The condition is never true, so this just turns the loop for 50 ms. The client reads the
    // first piece on its own and must hold a partial packet until the rest comes.
    f.runUntil([] { return false; }, 50);
    ASSERT_TRUE(server.Send(stream.substr(30000)));
    ASSERT_TRUE(f.runUntil([&] { return s.sinks[0]->frames.size() == 2; }));
    EXPECT_EQ(s.sinks[0]->frames[0], big);
    EXPECT_TRUE(framed);
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_GT(offsets[1], offsets[0]);  // the second packet follows the first in one buffer
}

// The test plays the server's media side with its own sockets. It checks the port pairs the client
// offers, then that RTP and RTCP are accepted only from the ports the server announced, using a
// third socket on the same address as the outsider.
TEST(RtspClient, UdpSessionTakesOnlyTheServersPackets) {
    Fixture f;
    platform::UniqueSocket rtp(platform::OpenDatagramSocket());
    // Port 0 lets the system choose a free port, which is read back next so that the SETUP answer
    // can announce it.
    platform::BindIpv4(rtp.get(), platform::ParseIpv4("127.0.0.1"), 0);
    int rtpPort = 0;
    platform::LocalIpv4(rtp.get(), nullptr, &rtpPort);
    platform::UniqueSocket rtcp(platform::OpenDatagramSocket());
    platform::BindIpv4(rtcp.get(), platform::ParseIpv4("127.0.0.1"), 0);
    int rtcpPort = 0;
    platform::LocalIpv4(rtcp.get(), nullptr, &rtcpPort);
    platform::UniqueSocket stranger(platform::OpenDatagramSocket());
    platform::BindIpv4(stranger.get(), platform::ParseIpv4("127.0.0.1"), 0);
    // Both SETUPs are answered with the same two ports, so the video and audio subsessions share
    // these sockets on the server side and differ only in their client ports.
    ScriptedRtspServer server([&](const RtspRequest& r) {
        return Standard(r, server.port(), static_cast<uint16_t>(rtpPort),
                        static_cast<uint16_t>(rtcpPort));
    });
    rtsp::ClientOptions options;
    options.udpBindAddress = "127.0.0.1";
    options.rtcpIntervalMs = 100;
    rtsp::RtspClient client(f.env, Fixture::Url(server), options);
    Session s;
    Start(f, client, s, false);
    auto requests = server.Requests();
    std::vector<int> ports;
    // Requests 1 and 2 are the SETUPs; request 0 is the DESCRIBE.
    for (int i = 1; i <= 2; ++i) {
        std::string t = requests[static_cast<size_t>(i)].Header("transport");
        size_t at = t.find("client_port=");
        ASSERT_NE(at, std::string::npos) << t;
        // "client_port=" is 12 characters long. With "client_port=5000-5001", stoi stops at the
        // dash and gives 5000, and the second call starts after the dash and gives 5001. Searching
        // for the dash from this position on skips any earlier one.
        int a = std::stoi(t.substr(at + 12));
        int b = std::stoi(t.substr(t.find('-', at) + 1));
        // RTP takes the even port and RTCP the odd one above it, and the report check further down
        // relies on this.
        EXPECT_EQ(a % 2, 0) << t;
        EXPECT_EQ(b, a + 1) << t;
        ports.push_back(a);
    }
    EXPECT_NE(ports[0], ports[1]);
    uint32_t lo = platform::ParseIpv4("127.0.0.1");
    Bytes nal = Nal({0x65}, 3000, 1), foreign = Nal({0x41}, 10, 9), audio = Nal({0xD5}, 160, 4);
    uint16_t seq = 10;
    // A packet from another port of the same host comes first: it is dropped.
    Bytes bad = RtpPacket(seq, 0, true, foreign);
    // It carries sequence number 10, the same as the first real fragment. Had the client accepted
    // it, the foreign payload would turn up as a frame or the real fragment could pass for a
    // duplicate.
    platform::SendTo(stranger.get(), bad.data(), bad.size(), lo, static_cast<uint16_t>(ports[0]));
    for (const Bytes& p : FuA(nal, 1400)) {
        Bytes packet = RtpPacket(seq++, 0, false, p);
        platform::SendTo(rtp.get(), packet.data(), packet.size(), lo,
                         static_cast<uint16_t>(ports[0]));
    }
    Bytes a = RtpPacket(5, 0, true, audio, 8);
    platform::SendTo(rtp.get(), a.data(), a.size(), lo, static_cast<uint16_t>(ports[1]));
    ASSERT_TRUE(
        f.runUntil([&] { return !s.sinks[0]->frames.empty() && !s.sinks[1]->frames.empty(); }));
    // An exact comparison, so it also shows that the foreign payload was not delivered.
    EXPECT_EQ(s.sinks[0]->frames, std::vector<Bytes>{nal});
    EXPECT_EQ(s.sinks[1]->frames, std::vector<Bytes>{audio});
    // Receiver reports reach the server's RTCP port from the odd client port; a BYE sent there
    // from the server's RTCP port runs the handler, one from a stranger does not.
    uint8_t report[1500];
    uint32_t from = 0;
    uint16_t fromPort = 0;
    long n = -1;
    ASSERT_TRUE(f.runUntil([&] {
        // A zero wait only polls. The condition runs between turns of the client's loop on this
        // same thread, so blocking here would hold back the very report it waits for.
        if (platform::WaitSocket(rtcp.get(), platform::WaitFor::kRead, 0) != 1) return false;
        n = platform::ReceiveFrom(rtcp.get(), report, sizeof report, &from, &fromPort);
        return true;
    }));
    // An RTCP header and the sender's SSRC take 8 bytes. This is an ASSERT because the next check
    // reads the buffer, which is filled only as far as n.
    ASSERT_GE(n, 8);
    EXPECT_EQ(report[1], 201);
    // Being odd, this is one of the client's RTCP ports, and the BYEs below are addressed to it.
    EXPECT_EQ(fromPort % 2, 1);
    int byes = 0;
    // The report may have come from either subsession's RTCP port.
    for (const auto& sub : s.media->subsessions()) sub->setByeHandler([&] { ++byes; });
    // The length field counts 32-bit words less one, so 1 means 2 words, the 8 bytes here.
    Bytes bye = {0x81, 203, 0, 1, 0x11, 0x22, 0x33, 0x44};
    platform::SendTo(stranger.get(), bye.data(), bye.size(), lo, fromPort);
    // That nothing happens can only be seen by giving the loop time to read the packet.
    f.runUntil([] { return false; }, 50);
    EXPECT_EQ(byes, 0);
    platform::SendTo(rtcp.get(), bye.data(), bye.size(), lo, fromPort);
    // Exactly 1: the same bytes to the same port count now, so it was the sender's port that made
    // the difference before.
    EXPECT_TRUE(f.runUntil([&] { return byes == 1; }));
}

// Runs each offer of challenges against a server that works out the expected credentials itself.
// The client must send one bare request, pick the strongest scheme offered, retry once, and then
// either succeed or report the 401.
TEST(RtspClient, AuthenticationRetriesOnceWithTheOfferedScheme) {
    struct Case {
        const char* name;
        std::vector<std::string> challenges;
        const char* password;  // what the client uses; the server wants "secret"
        bool succeeds;
        const char* scheme;
        const char* algorithm = "";  // the Digest algorithm the server wants echoed
    };
    const Case cases[] = {
        {"basic", {"Basic realm=\"cam\""}, "secret", true, "Basic "},
        {"digest",
         {"Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\""},
         "secret",
         true,
         "Digest "},
        {"both offered",
         {"Basic realm=\"cam\"", "Digest realm=\"cam\", nonce=\"n0nce\""},
         "secret",
         true,
         "Digest "},
        {"wrong password",
         {"Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\""},
         "guess",
         false,
         "Digest "},
        {"sha-256 beside md5",
         {"Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\", algorithm=MD5",
          "Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\", algorithm=SHA-256"},
         "secret",
         true,
         "Digest ",
         "SHA-256"},
        {"sha-256-sess",
         {"Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\", algorithm=SHA-256-sess"},
         "secret",
         true,
         "Digest ",
         "SHA-256-sess"},
    };
    for (const Case& c : cases) {
        // Each case has its own loop, server and client, so the request counts start from zero and
        // no credentials carry over.
        Fixture f;
        std::string lastAuthorization;
        ScriptedRtspServer server([&](const RtspRequest& r) {
            std::string auth = r.Header("authorization");
            bool ok = false;
            // rfind with position 0 looks only at the start of the string, so this is a prefix
            // test.
            if (auth.rfind("Basic ", 0) == 0)
                ok = auth == "Basic YWRtaW46c2VjcmV0";  // admin:secret
            if (auth.rfind("Digest ", 0) == 0) {
                // Check the response with the server's password.
                auto field = [&](const std::string& name) {
                    // Given nc=00000001, cnonce="ab", the name nc yields 00000001, ended by the
                    // comma, and cnonce yields ab, ended by the closing quote. A missing field
                    // yields an empty string, and a value at the very end runs to the end of the
                    // header.
                    size_t at = auth.find(name + "=");
                    if (at == std::string::npos) return std::string();
                    at += name.size() + 1;
                    bool quoted = auth[at] == '"';
                    if (quoted) ++at;
                    size_t end = auth.find(quoted ? '"' : ',', at);
                    return auth.substr(at, end == std::string::npos ? std::string::npos : end - at);
                };
                // The server's own computation, per RFC 7616 for the algorithm echoed.
                const std::string algorithm = field("algorithm");
                // The prefix also matches SHA-256-sess. Anything else, including no algorithm
                // field, is hashed with MD5.
                const bool sha = algorithm.rfind("SHA-256", 0) == 0;
                auto hash = [sha](const std::string& text) {
                    return sha ? trelvik::crypto::sha256Hex(text) : trelvik::crypto::md5Hex(text);
                };
                // Built from the server's own password, so a client that used "guess" arrives at a
                // different response and gets a second 401.
                std::string ha1 = hash("admin:cam:secret");
                // The session variant hashes the first result again with the nonce and the
                // client's cnonce. For the plain algorithms ha1 stays as it is.
                if (algorithm == "SHA-256-sess") ha1 = hash(ha1 + ":n0nce:" + field("cnonce"));
                std::string ha2 = hash(r.method + ":" + field("uri"));
                // Without qop the response covers only ha1, the nonce and ha2, as in the "both
                // offered" case, whose Digest challenge has no qop. With qop, the counter, the
                // cnonce and "auth" go in between.
                std::string expected = field("qop").empty()
                                           ? hash(ha1 + ":n0nce:" + ha2)
                                           : hash(ha1 + ":n0nce:" + field("nc") + ":" +
                                                  field("cnonce") + ":auth:" + ha2);
                // Besides the hash, the signed uri must be the one actually requested, and the
                // algorithm must be echoed as offered, or left out when the challenge named none.
                ok = field("response") == expected && field("uri") == r.url &&
                     algorithm == c.algorithm;
            }
            if (!ok) {
                std::string headers;
                // Each challenge gets a header line of its own, in the order of the case, so the
                // client has to read repeated headers.
                for (const std::string& ch : c.challenges)
                    headers += "WWW-Authenticate: " + ch + "\r\n";
                return RtspReply(r, 401, headers);
            }
            lastAuthorization = auth;
            return Standard(r, server.port());
        });
        rtsp::RtspClient client(f.env, Fixture::Url(server));
        rtsp::Authenticator auth("admin", c.password);
        Result describe;
        client.sendDescribe(Into(describe), &auth);
        ASSERT_TRUE(f.runUntil([&] { return describe.done; })) << c.name;
        // With the wrong password the second 401 goes to the handler as the result, and the client
        // does not try again.
        EXPECT_EQ(describe.code, c.succeeds ? 0 : 401) << c.name;
        auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u) << c.name;  // exactly one retry
        EXPECT_EQ(requests[0].Header("authorization"), "") << c.name;
        EXPECT_EQ(requests[1].Header("authorization").rfind(c.scheme, 0), 0u) << c.name;
        // The retry is a new request and needs its own CSeq, or its answer could not be told from
        // the first one's.
        EXPECT_NE(requests[1].cseq, requests[0].cseq);
        if (c.succeeds) {
            // Later requests carry the credentials at once.
            Result options;
            client.sendOptions(Into(options));
            ASSERT_TRUE(f.runUntil([&] { return options.done; }));
            EXPECT_EQ(options.code, 0) << c.name;
            // Two for DESCRIBE and one for OPTIONS. A fourth would mean that OPTIONS went out bare
            // and had to be retried.
            EXPECT_EQ(server.Requests().size(), 3u) << c.name;
        }
    }
}

TEST(RtspClient, ErrorStatusesReachTheHandler) {
    Fixture f;
    ScriptedRtspServer server([&](const RtspRequest& r) {
        if (r.method == "SETUP") return RtspReply(r, 461);
        if (r.url.find("/missing") != std::string::npos) return RtspReply(r, 404);
        return Standard(r, server.port());
    });
    {
        // This client lives only in the inner block and is gone before the second one connects.
        rtsp::RtspClient client(f.env, Fixture::Url(server, "/missing"));
        Result describe;
        client.sendDescribe(Into(describe));
        ASSERT_TRUE(f.runUntil([&] { return describe.done; }));
        EXPECT_EQ(describe.code, 404);
        EXPECT_EQ(describe.text, "Not Found");
    }
    rtsp::RtspClient client(f.env, Fixture::Url(server));
    Result describe, setup;
    client.sendDescribe(Into(describe));
    ASSERT_TRUE(f.runUntil([&] { return describe.done; }));
    auto session = rtsp::MediaSession::createNew(f.env, describe.text);
    ASSERT_NE(session, nullptr);
    auto& sub = *session->subsessions()[0];
    ASSERT_TRUE(sub.initiate());
    client.sendSetup(sub, Into(setup), false);
    ASSERT_TRUE(f.runUntil([&] { return setup.done; }));
    EXPECT_EQ(setup.code, 461);
    // A refused SETUP must not leave the subsession with RTCP running.
    EXPECT_FALSE(sub.hasRtcp());
    EXPECT_TRUE(f.errors.empty());  // an error answer is not a socket failure
}

TEST(RtspClient, RequestsFromTheServerAreAnswered) {
    Fixture f;
    ScriptedRtspServer server([&](const RtspRequest& r) { return Standard(r, server.port()); });
    rtsp::RtspClient client(f.env, Fixture::Url(server));
    Session s;
    Start(f, client, s, true);
    // Between media frames: a GET_PARAMETER, and an ANNOUNCE whose body holds a "$".
    Bytes nal = Nal({0x41}, 20, 1);
    // The ANNOUNCE body is 6 bytes and holds zeros, hence the std::string with an explicit length.
    // Searched for frames instead of skipped by Content-Length, its first bytes would read as
    // channel 0 with length 1, and the real frame after it would be lost.
    ASSERT_TRUE(server.Send(
        InterleavedFrame(0, RtpPacket(1, 0, true, nal)) +
        "GET_PARAMETER rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 41\r\nSession: abc123\r\n\r\n" +
        "ANNOUNCE rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 42\r\nContent-Length: 6\r\n\r\n" +
        std::string("$\x00\x00\x01zz", 6) + InterleavedFrame(0, RtpPacket(2, 3600, true, nal))));
    // The script server logs what the client sends; answers show up with "RTSP/1.0" as method.
    auto answers = [&] {
        std::vector<RtspRequest> out;
        // Rebuilt from the log on each call, so the wait below sees new answers. In such an entry
        // the status stands where a request has its url.
        for (const RtspRequest& r : server.Requests())
            if (r.method == "RTSP/1.0") out.push_back(r);
        return out;
    };
    // The second frame comes after the ANNOUNCE body, so its arrival shows that the body was
    // skipped to the byte.
    ASSERT_TRUE(
        f.runUntil([&] { return answers().size() == 2 && s.sinks[0]->frames.size() == 2; }));
    EXPECT_EQ(answers()[0].cseq, 41);
    EXPECT_EQ(answers()[0].url, "200");
    EXPECT_EQ(answers()[0].Header("session"), "abc123");
    EXPECT_EQ(answers()[1].cseq, 42);
    EXPECT_EQ(answers()[1].url.substr(0, 3), "501");  // "501 Not Implemented"
    EXPECT_EQ(s.sinks[0]->frames, (std::vector<Bytes>{nal, nal}));
}

TEST(RtspClient, ControlThatWouldBreakTheRequestLineIsRefused) {
    Fixture f;
    ScriptedRtspServer server([&](const RtspRequest& r) { return Standard(r, server.port()); });
    rtsp::RtspClient client(f.env, Fixture::Url(server));
    // The control value contains a bare CR. Copied into a SETUP request line, it would break that
    // line in two.
    auto session =
        rtsp::MediaSession::createNew(f.env,
                                      "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                      "a=control:track1\rInjected: yes\r\n");
    ASSERT_NE(session, nullptr);
    auto& sub = *session->subsessions()[0];
    ASSERT_TRUE(sub.initiate());
    Result setup;
    // The call still returns a positive number, and the refusal arrives through the handler once
    // the loop runs, so callers have a single place to look for errors.
    EXPECT_GT(client.sendSetup(sub, Into(setup), true), 0);
    ASSERT_TRUE(f.runUntil([&] { return setup.done; }));
    EXPECT_EQ(setup.code, -EINVAL);
    // A subsession that was not initiated has nothing to receive with: refused the same way.
    auto other = rtsp::MediaSession::createNew(f.env, kSdp);
    Result early;
    client.sendSetup(*other->subsessions()[0], Into(early), true);
    ASSERT_TRUE(f.runUntil([&] { return early.done; }));
    EXPECT_EQ(early.code, -EINVAL);
    // Both refusals came before anything was written; not even a partial request reached the
    // server.
    EXPECT_TRUE(server.Requests().empty());
}

TEST(RtspClient, MisbehavingServersFailTheRequest) {
    struct Case {
        const char* name;
        std::string reply;  // sent for DESCRIBE
        bool closeAfter;
        int code;          // expected result
        bool socketError;  // reported through the environment
    };
    // Two cases never finish and are not closed either: the oversized body is announced but not
    // sent, and the 40000-character header has no line end. The client must give up on what it has
    // already seen instead of waiting for more.
    const Case cases[] = {
        {"malformed status line", "RTSP/1.0 OK-ish\r\nCSeq: 1\r\n\r\n", false, -EPROTO, false},
        {"body beyond the limit", "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 99999999\r\n\r\n",
         false, -EMSGSIZE, false},
        {"Content-Length beyond what arrives",
         "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 500\r\n\r\nv=0\r\n", true, -ECONNRESET,
         true},
        {"huge header line", "RTSP/1.0 200 OK\r\nCSeq: 1\r\nX: " + std::string(40000, 'h'), false,
         -EPROTO, false},
        {"closed without answer", "", true, -ECONNRESET, true},
    };
    for (const Case& c : cases) {
        Fixture f;
        // An empty string makes the server log the request and send nothing, so the test can send
        // the case's bytes itself.
        ScriptedRtspServer server([&](const RtspRequest&) { return std::string(); });
        rtsp::RtspClient client(f.env, Fixture::Url(server));
        Result describe;
        client.sendDescribe(Into(describe));
        // The request has to arrive first, because before that there may be no connection to send
        // on.
        ASSERT_TRUE(f.runUntil([&] { return !server.Requests().empty(); })) << c.name;
        if (!c.reply.empty()) server.Send(c.reply);
        if (c.closeAfter) {
            // Gives the client time to read the reply before the close, so that it meets the end
            // of the connection in the middle of the body.
            f.runUntil([] { return false; }, 50);
            server.CloseConnection();
        }
        ASSERT_TRUE(f.runUntil([&] { return describe.done; })) << c.name;
        EXPECT_EQ(describe.code, c.code) << c.name << ": " << describe.text;
        // Only a lost connection is reported to the environment as well. An answer that cannot be
        // understood goes to the request's handler alone.
        EXPECT_EQ(f.errors.size(), c.socketError ? 1u : 0u) << c.name;
    }
}

TEST(RtspClient, ServerThatNeverAnswersTimesOut) {
    Fixture f;
    ScriptedRtspServer server([](const RtspRequest&) { return std::string(); });
    rtsp::ClientOptions options;
    options.responseTimeoutMs = 200;
    rtsp::RtspClient client(f.env, Fixture::Url(server), options);
    Result describe;
    client.sendDescribe(Into(describe));
    ASSERT_TRUE(f.runUntil([&] { return describe.done; }));
    EXPECT_EQ(describe.code, -ETIMEDOUT);
    // A request that timed out must also leave the pending list, not just have its handler called.
    EXPECT_EQ(client.pendingRequests(), 0u);
}

TEST(RtspClient, RefusedConnectionIsReportedOnce) {
    Fixture f;
    uint16_t port;
    {
        ScriptedRtspServer closed([](const RtspRequest&) { return std::string(); });
        // The server is destroyed at the end of this block, which leaves a port number that was
        // free a moment ago and has no listener.
        port = closed.port();
    }
    rtsp::RtspClient client(f.env, "rtsp://127.0.0.1:" + std::to_string(port) + "/x");
    Result a, b;
    client.sendDescribe(Into(a));
    // Sent before the loop has run, so both requests wait on the same connect. Each handler gets
    // the failure, while the environment hears of it once.
    client.sendOptions(Into(b));
    ASSERT_TRUE(f.runUntil([&] { return a.done && b.done; }));
    EXPECT_EQ(a.code, -ECONNREFUSED);
    EXPECT_EQ(b.code, -ECONNREFUSED);
    ASSERT_EQ(f.errors.size(), 1u);
    // The environment gets the positive errno value, while handlers get it negated.
    EXPECT_EQ(f.errors[0].first, ECONNREFUSED);
    // A URL that does not parse cannot be issued at all.
    rtsp::RtspClient bad(f.env, "rtsp://camera example/x");
    // The space in the host makes the URL unusable. Here the return value itself is the error,
    // unlike a refused SETUP, which reports through its handler.
    EXPECT_EQ(bad.sendDescribe(Into(a)), -1);
}

TEST(RtspClient, KeepAliveUsesGetParameterOnlyWhenListed) {
    for (bool listed : {true, false}) {
        Fixture f;
        ScriptedRtspServer server([&](const RtspRequest& r) {
            return Standard(r, server.port(), 0, 0, "Session: abc123;timeout=2\r\n",
                            listed ? "OPTIONS, DESCRIBE, GET_PARAMETER" : "OPTIONS, DESCRIBE");
        });
        rtsp::RtspClient client(f.env, Fixture::Url(server));
        Session s;
        Start(f, client, s, true);
        // Half the 2-second time-out: OPTIONS first (it tells what the server has), then again
        // a second later with what it said.
        auto count = [&] { return server.Requests().size(); };
        // Start accounts for requests 0 to 3, so 4 and 5 are the keep-alives. They fall due about
        // 1 and 2 seconds after it, inside the 3000 ms allowed.
        ASSERT_TRUE(f.runUntil([&] { return count() >= 6; }, 3000)) << listed;
        auto requests = server.Requests();
        EXPECT_EQ(requests[4].method, "OPTIONS");
        EXPECT_EQ(requests[5].method, listed ? "GET_PARAMETER" : "OPTIONS");
        // Both carry the session, so that the server counts them as its keep-alive.
        EXPECT_EQ(requests[4].Header("session"), "abc123");
        EXPECT_EQ(requests[5].Header("session"), "abc123");
        EXPECT_EQ(client.keepAlivesSent(), 2u);
    }
}

TEST(RtspClient, TeardownIsWrittenWithoutTheLoop) {
    Fixture f;
    ScriptedRtspServer server([&](const RtspRequest& r) { return Standard(r, server.port()); });
    rtsp::RtspClient client(f.env, Fixture::Url(server));
    Session s;
    Start(f, client, s, true);
    // The loop no longer runs: TEARDOWN (and RTCP BYE) still reach the server.
    EXPECT_GT(client.sendTeardown(*s.media), 0);
    // WaitFor watches the server's side and does not run the client's loop. The fifth request
    // follows the four from Start.
    ASSERT_TRUE(server.WaitFor([&] { return server.Requests().size() >= 5; }, 2000));
    auto last = server.Requests().back();
    EXPECT_EQ(last.method, "TEARDOWN");
    EXPECT_EQ(last.Header("session"), "abc123");
    EXPECT_TRUE(server.WaitFor([&] { return server.InterleavedCounts()[1] > 0; }, 1000));
}

TEST(RtspClient, ByeFromTheSenderRunsTheHandler) {
    Fixture f;
    ScriptedRtspServer server([&](const RtspRequest& r) { return Standard(r, server.port()); });
    rtsp::RtspClient client(f.env, Fixture::Url(server));
    Session s;
    Start(f, client, s, true);
    int byes = 0;
    auto& video = *s.media->subsessions()[0];
    EXPECT_TRUE(video.hasRtcp());
    video.setByeHandler([&] {
        ++byes;
        // After this s.sinks[0] must not be used any more, which is why the end of the test asks
        // video.sink() instead.
        video.closeSink();  // what a client does on BYE; safe inside the handler
    });
    Bytes bye = {0x81, 203, 0, 1, 0x11, 0x22, 0x33, 0x44};
    ASSERT_TRUE(server.Send(InterleavedFrame(0, RtpPacket(1, 0, true, Nal({0x41}, 8, 1))) +
                            InterleavedFrame(1, bye)));
    ASSERT_TRUE(f.runUntil([&] { return byes == 1; }));
    // A few more turns of the loop, so that any work still queued for the closed sink would show
    // itself.
    f.runUntil([] { return false; }, 30);
    EXPECT_EQ(video.sink(), nullptr);
}

TEST(RtspClient, LostConnectionEndsInterleavedSources) {
    Fixture f;
    ScriptedRtspServer server([&](const RtspRequest& r) { return Standard(r, server.port()); });
    rtsp::RtspClient client(f.env, Fixture::Url(server));
    Session s;
    Start(f, client, s, true);
    server.CloseConnection();
    // closed is set by the callback that CollectingSink passes to its source, so both sources must
    // have ended, not just the connection.
    ASSERT_TRUE(f.runUntil([&] { return s.sinks[0]->closed && s.sinks[1]->closed; }));
    // One connection was lost, so there is one error, although two sources ended with it.
    EXPECT_EQ(f.errors.size(), 1u);
}

TEST(EventLoop, StopFromAnotherThreadWakesABlockedLoop) {
    Fixture f;
    ScriptedRtspServer server([](const RtspRequest&) { return std::string(); });
    rtsp::ClientOptions options;
    options.responseTimeoutMs = 0;  // nothing but the wake-up can end the wait
    rtsp::RtspClient client(f.env, Fixture::Url(server), options);
    Result describe;
    client.sendDescribe(Into(describe));
    // Atomic because the test thread writes it while the loop thread reads it.
    std::atomic<char> watch{0};
    // A safety timer ends the loop after 5 s if the wake-up did not.
    rtsp::TimerToken safety = f.loop.schedule(5000000, [&] { watch = 1; });
    std::promise<void> started;
    std::thread loopThread([&] {
        started.set_value();
        f.loop.run(watch);
    });
    started.get_future().wait();
    // The request reaching the server shows that the loop has connected and written. What is left
    // for it is to wait for an answer that does not come.
    ASSERT_TRUE(server.WaitFor([&] { return !server.Requests().empty(); }, 2000));
    uint64_t begin = platform::MonotonicMs();
    // The flag must be set before the wake-up. The other way round, the loop could wake, still
    // find 0 and go back to waiting.
    watch = 1;
    f.loop.wake();
    // describe and the loop belong to the other thread until this join; the checks and the cancel
    // below depend on it.
    loopThread.join();
    // Far less than the 5 seconds of the safety timer, so a pass cannot be that timer's doing.
    EXPECT_LT(platform::MonotonicMs() - begin, 500u);
    EXPECT_FALSE(describe.done);
    // The timer's callback refers to watch, which is destroyed before the fixture, so it must not
    // stay scheduled.
    f.loop.cancel(safety);
}

TEST(EventLoop, TimersRunInOrderAndCancelledOnesDoNot) {
    rtsp::EventLoop loop;
    std::vector<int> order;
    // Delays are in microseconds, so this one is 20 ms. The timers are added in the order 2, 99, 1
    // and must run by due time, not by insertion.
    loop.schedule(20000, [&] { order.push_back(2); });
    rtsp::TimerToken cancelled = loop.schedule(10000, [&] { order.push_back(99); });
    loop.schedule(0, [&] { order.push_back(1); });
    loop.cancel(cancelled);
    // cancel takes the token by reference and clears it to 0, so the owner can see that no timer
    // is pending.
    EXPECT_EQ(cancelled, 0u);
    loop.cancel(cancelled);  // a cleared token is ignored
    // Limited to 20 passes, so a timer that does not fire fails the comparison instead of hanging
    // the test.
    for (int i = 0; i < 20 && order.size() < 2; ++i) loop.runOnce(10);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // A watch flag set already returns at once.
    std::atomic<char> watch{1};
    loop.run(watch);
}

// A connection given by the caller instead of a TCP connect: requests go out on it and answers
// come back through it; an opener that gives no socket fails the request like a refused connect.
TEST(RtspClientConnection, GivenConnectionCarriesTheExchange) {
    Fixture f;
    platform::SocketHandle clientEnd = platform::kInvalidSocket,
                           serverEnd = platform::kInvalidSocket;
    ASSERT_TRUE(platform::OpenStreamPair(&clientEnd, &serverEnd));
    // Owns the server's end only. The client's end is handed over through the opener below.
    platform::UniqueSocket server(serverEnd);
    int opened = 0;
    rtsp::ClientOptions options;
    // Called once for each connection the client needs. The first call hands over the prepared
    // end, and later ones return no socket.
    options.openConnection = [&](const std::string& host, uint16_t port) {
        ++opened;
        EXPECT_EQ(host, "127.0.0.1");
        EXPECT_EQ(port, 8554);
        return opened == 1 ? clientEnd : platform::kInvalidSocket;
    };
    rtsp::RtspClient client(f.env, "rtsp://127.0.0.1:8554/live", options);
    Result describe;
    ASSERT_GT(client.sendDescribe(Into(describe)), 0);
    std::string request;
    ASSERT_TRUE(f.runUntil([&] {
        char buffer[2048];
        // The condition doubles as the server. It polls without blocking, since the client's loop
        // runs on this thread, and collects pieces until the blank line that ends the request.
        if (platform::WaitSocket(serverEnd, platform::WaitFor::kRead, 0) == 1) {
            long n = platform::ReceiveBytes(serverEnd, buffer, sizeof buffer);
            if (n > 0) request.append(buffer, static_cast<size_t>(n));
        }
        return request.find("\r\n\r\n") != std::string::npos;
    }));
    EXPECT_EQ(request.rfind("DESCRIBE rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: 1\r\n", 0), 0u)
        << request;
    const std::string answer =
        "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: " + std::to_string(std::strlen(kSdp)) +
        "\r\n\r\n" + kSdp;
    ASSERT_EQ(platform::SendBytes(serverEnd, answer.data(), answer.size()),
              static_cast<long>(answer.size()));
    ASSERT_TRUE(f.runUntil([&] { return describe.done; }));
    EXPECT_EQ(describe.code, 0);
    EXPECT_EQ(describe.text, kSdp);

    // The device goes away; the next request asks the opener again, which has nothing.
    server.reset();
    Result options2;
    // The client must have noticed the loss first. Sent earlier, OPTIONS could go out on the old
    // connection instead of asking the opener for a new one.
    ASSERT_TRUE(f.runUntil([&] { return !f.errors.empty(); }));
    client.sendOptions(Into(options2));
    ASSERT_TRUE(f.runUntil([&] { return options2.done; }));
    EXPECT_LT(options2.code, 0);
    // One call for each request that needed a connection; the failed one is not tried again.
    EXPECT_EQ(opened, 2);
}

}  // namespace
