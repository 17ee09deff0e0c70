// Parser tests: SDP, RTSP responses and header values, Digest/Basic authentication, URL joining,
// RTCP, and the interleaved reader's framing and resynchronisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <cstdio>
#include <set>

#include "crypto/md5.h"
#include "crypto/sha256.h"
#include "rtsp/authenticator.h"
#include "rtsp/http_tunnel.h"
#include "rtsp/interleaved.h"
#include "rtsp/rtcp.h"
#include "rtsp/rtsp_message.h"
#include "rtsp/sdp.h"
#include "rtsp/tls_session.h"
#include "rtsp/url.h"

namespace {

const char kDeviceSdp[] =
    "v=0\r\n"
    "o=- 1 1 IN IP4 192.168.1.10\r\n"
    "s=Live   \r\n"
    "t=0 0\r\n"
    "a=control:*\r\n"
    "a=range:npt=0-\r\n"
    "k=QUJDREVGR0g=\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;profile-level-id=42001f\r\n"
    "a=control:trackID=1  \r\n"
    "a=videoinfo:1920*1080*25*4096\r\n"
    "m=audio 0 RTP/AVP 8\r\n"
    "a=control:rtsp://10.0.0.1/live/trackID=2\r\n";

TEST(Sdp, DeviceDescriptionWithTwoMedia) {
    rtsp::SdpSession s;
    ASSERT_TRUE(rtsp::ParseSdp(kDeviceSdp, &s));
    EXPECT_EQ(s.sessionName, "Live");
    EXPECT_EQ(s.control, "*");
    ASSERT_EQ(s.media.size(), 2u);
    const rtsp::SdpMedia& v = s.media[0];
    EXPECT_EQ(v.medium, "video");
    EXPECT_EQ(v.protocol, "RTP/AVP");
    EXPECT_EQ(v.payloadType, 96u);
    EXPECT_EQ(v.codecName, "H264");
    EXPECT_EQ(v.clockRate, 90000u);
    EXPECT_EQ(v.control, "trackID=1");
    EXPECT_EQ(v.fmtp, "packetization-mode=1;profile-level-id=42001f");
    EXPECT_DOUBLE_EQ(v.range.nptStart, 0.0);
    EXPECT_DOUBLE_EQ(v.range.nptEnd, -1.0);
    EXPECT_EQ(v.savedLines,
              "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
              "a=fmtp:96 packetization-mode=1;profile-level-id=42001f\r\n"
              "a=control:trackID=1  \r\na=videoinfo:1920*1080*25*4096\r\n");
    const rtsp::SdpMedia& a = s.media[1];
    EXPECT_EQ(a.medium, "audio");
    EXPECT_EQ(a.payloadType, 8u);
    EXPECT_EQ(a.codecName, "PCMA");  // static type without rtpmap
    EXPECT_EQ(a.clockRate, 8000u);
    EXPECT_EQ(a.control, "rtsp://10.0.0.1/live/trackID=2");
}

TEST(Sdp, TableOfTolerances) {
    struct Case {
        const char* name;
        std::string text;
        size_t media;
        std::string codec;  // of the first medium
        unsigned rate;
        std::string control;
    };
    const Case cases[] = {
        {"LF line ends", "v=0\ns=x\nm=video 0 RTP/AVP 96\na=rtpmap:96 H265/90000\na=control:t1\n",
         1, "H265", 90000, "t1"},
        {"no final line end", "v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/16000/1", 1,
         "MPEG4-GENERIC", 16000, ""},
        {"lower-case codec", "m=video 0 RTP/AVP 96\r\na=rtpmap:96 h264/90000\r\n", 1, "H264", 90000,
         ""},
        {"rtpmap of another type", "m=video 0 RTP/AVP 96\r\na=rtpmap:97 H264/90000\r\n", 1, "", 0,
         ""},
        {"garbage lines between",
         "v=0\r\n\r\nnot sdp\r\nm=video 0 RTP/AVP 96\r\n??\r\n"
         "a=rtpmap:96 H264/90000\r\n",
         1, "H264", 90000, ""},
        {"m line without formats", "m=video 0 RTP/AVP\r\n", 1, "", 0, ""},
        {"missing m line", "v=0\r\ns=only session\r\n", 0, "", 0, ""},
        {"rate beyond limit", "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 L16/99999999999\r\n", 1, "L16",
         0, ""},
    };
    for (const Case& c : cases) {
        rtsp::SdpSession s;
        ASSERT_TRUE(rtsp::ParseSdp(c.text, &s)) << c.name;
        ASSERT_EQ(s.media.size(), c.media) << c.name;
        if (c.media == 0) continue;
        EXPECT_EQ(s.media[0].codecName, c.codec) << c.name;
        EXPECT_EQ(s.media[0].clockRate, c.rate) << c.name;
        EXPECT_EQ(s.media[0].control, c.control) << c.name;
    }
    rtsp::SdpSession s;
    EXPECT_FALSE(rtsp::ParseSdp("", &s));
    EXPECT_FALSE(rtsp::ParseSdp("hello world", &s));
}

TEST(Sdp, Ranges) {
    struct Case {
        const char* text;
        bool ok;
        double start, end;
        std::string clockStart, clockEnd;
    };
    const Case cases[] = {
        {"npt=0-", true, 0, -1, "", ""},
        {"npt=now-", true, 0, -1, "", ""},
        {"npt=1.5-10.25", true, 1.5, 10.25, "", ""},
        {"npt=0:01:02.5-", true, 62.5, -1, "", ""},
        {"clock=19961108T142300Z-19961108T143520Z", true, 0, -1, "19961108T142300Z",
         "19961108T143520Z"},
        {"clock=20240101T000000Z-", true, 0, -1, "20240101T000000Z", ""},
        {"smpte=10:07:00-10:07:33:05.01", false, 0, -1, "", ""},
        {"npt=abc-", false, 0, -1, "", ""},
    };
    for (const Case& c : cases) {
        rtsp::SdpRange r;
        EXPECT_EQ(rtsp::ParseSdpRange(c.text, &r), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(r.nptStart, c.start) << c.text;
        EXPECT_DOUBLE_EQ(r.nptEnd, c.end) << c.text;
        EXPECT_EQ(r.clockStart, c.clockStart) << c.text;
        EXPECT_EQ(r.clockEnd, c.clockEnd) << c.text;
    }
    // The session's range applies to media without their own.
    rtsp::SdpSession s;
    ASSERT_TRUE(
        rtsp::ParseSdp("a=range:npt=5-20\r\nm=video 0 RTP/AVP 96\r\n"
                       "m=audio 0 RTP/AVP 0\r\na=range:npt=7-8\r\n",
                       &s));
    EXPECT_DOUBLE_EQ(s.media[0].range.nptStart, 5);
    EXPECT_DOUBLE_EQ(s.media[1].range.nptEnd, 8);
}

TEST(Sdp, HugeDescriptionIsBounded) {
    // 1 MB of media sections: parsed, each section's lines kept.
    std::string text = "v=0\r\n";
    while (text.size() < (1u << 20))
        text += "m=video 0 RTP/AVP 96\r\na=x:" + std::string(200, 'y') + "\r\n";
    rtsp::SdpSession s;
    ASSERT_TRUE(rtsp::ParseSdp(text, &s));
    EXPECT_GT(s.media.size(), 4000u);
    // Beyond the limit: refused.
    std::string huge(rtsp::kMaxSdpBytes + 1, 'a');
    EXPECT_FALSE(rtsp::ParseSdp(huge, &s));
}

rtsp::ParseStatus Parse(const std::string& text, rtsp::RtspResponse* r, size_t* used) {
    return rtsp::ParseResponseHead(text.data(), text.size(), r, used);
}

TEST(ResponseParser, HeadersAndValues) {
    std::string text =
        "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 12345678;timeout=60\r\n"
        "Transport: RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=1A2B3C4D\r\n"
        "RTP-Info: url=rtsp://h/s/track1;seq=100;rtptime=3000,url=rtsp://h/s/track2;seq=7\r\n"
        "content-length: 4\r\nX-Folded: a\r\n  b\r\n\r\nbody";
    rtsp::RtspResponse r;
    size_t used = 0;
    ASSERT_EQ(Parse(text, &r, &used), rtsp::ParseStatus::kHeadComplete);
    EXPECT_EQ(used, text.size() - 4);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.reason, "OK");
    EXPECT_EQ(r.cseq, 3);
    EXPECT_EQ(r.contentLength, 4u);
    EXPECT_EQ(r.header("x-folded"), "a b");
    std::string id;
    unsigned timeout = 0;
    rtsp::ParseSessionHeader(r.header("session"), &id, &timeout);
    EXPECT_EQ(id, "12345678");
    EXPECT_EQ(timeout, 60u);
    rtsp::TransportInfo t = rtsp::ParseTransportHeader(r.header("transport"));
    EXPECT_TRUE(t.tcp);
    EXPECT_EQ(t.interleavedRtp, 2);
    EXPECT_EQ(t.interleavedRtcp, 3);
    EXPECT_TRUE(t.haveSsrc);
    EXPECT_EQ(t.ssrc, 0x1A2B3C4Du);
    auto info = rtsp::ParseRtpInfoHeader(r.header("rtp-info"));
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].url, "rtsp://h/s/track1");
    EXPECT_EQ(info[0].seq, 100);
    EXPECT_EQ(info[0].rtptime, 3000);
    EXPECT_EQ(info[1].seq, 7);
    EXPECT_EQ(info[1].rtptime, -1);

    rtsp::TransportInfo u = rtsp::ParseTransportHeader(
        "RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971;source=10.1.2.3");
    EXPECT_FALSE(u.tcp);
    EXPECT_EQ(u.serverPortRtp, 6970);
    EXPECT_EQ(u.serverPortRtcp, 6971);
    EXPECT_EQ(u.clientPortRtp, 5000);
    EXPECT_EQ(u.source, "10.1.2.3");
    EXPECT_TRUE(rtsp::ListsMethod("OPTIONS, DESCRIBE, GET_PARAMETER, PLAY", "GET_PARAMETER"));
    EXPECT_FALSE(rtsp::ListsMethod("OPTIONS, DESCRIBE, SET_PARAMETER", "GET_PARAMETER"));
}

TEST(ResponseParser, MalformedAndIncomplete) {
    struct Case {
        std::string text;
        rtsp::ParseStatus status;
    };
    const Case cases[] = {
        {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n", rtsp::ParseStatus::kIncomplete},
        {"RTSP/1.0 200 OK\n\n", rtsp::ParseStatus::kHeadComplete},  // bare line feeds
        {"RTSP/1.0 2x0 OK\r\n\r\n", rtsp::ParseStatus::kMalformed},
        {"RTSP/1.0 200OK\r\n\r\n", rtsp::ParseStatus::kMalformed},
        {"HTTP/1.1 200 OK\r\n\r\n", rtsp::ParseStatus::kMalformed},
        {"RTSP/1.0\r\n\r\n", rtsp::ParseStatus::kMalformed},
        {"RTSP/1.0 099 Low\r\n\r\n", rtsp::ParseStatus::kMalformed},
        {"RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", rtsp::ParseStatus::kMalformed},
        {"RTSP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n", rtsp::ParseStatus::kMalformed},
        {"RTSP/1.0 200 OK\r\nno colon here\r\n: empty name\r\nCSeq: 2\r\n\r\n",
         rtsp::ParseStatus::kHeadComplete},
        {"RTSP/1.0 200 OK\r\nX: " + std::string(rtsp::kMaxResponseHeadBytes, 'a'),
         rtsp::ParseStatus::kMalformed},  // a header line that never ends
    };
    for (const Case& c : cases) {
        rtsp::RtspResponse r;
        size_t used = 0;
        EXPECT_EQ(Parse(c.text, &r, &used), c.status) << c.text.substr(0, 60);
    }
}

TEST(RequestParser, RequestsFromTheServer) {
    struct Case {
        std::string line;
        bool request;
    };
    const Case cases[] = {
        {"GET_PARAMETER rtsp://10.0.0.1/live RTSP/1.0\r\n", true},
        {"OPTIONS * RTSP/1.0", true},
        {"SET_PARAMETER rtsp://h/x RTSP/2.0\n", true},
        {"get_parameter rtsp://h/x RTSP/1.0\r\n", false},  // methods are upper case
        {"GET_PARAMETER rtsp://h/x HTTP/1.1\r\n", false},
        {"RTSP/1.0 200 OK\r\n", false},
        {"NOSPACE\r\n", false},
        {"ABC DEF\r\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rtsp::LooksLikeRequestLine(c.line.data(), c.line.size()), c.request) << c.line;
    std::string text =
        "SET_PARAMETER rtsp://h/x RTSP/1.0\r\nCSeq: 12\r\nSession: s1\r\n"
        "Content-Length: 7\r\n\r\nbody=1\n";
    rtsp::RtspRequestHead head;
    size_t used = 0;
    ASSERT_EQ(rtsp::ParseRequestHead(text.data(), text.size(), &head, &used),
              rtsp::ParseStatus::kHeadComplete);
    EXPECT_EQ(head.method, "SET_PARAMETER");
    EXPECT_EQ(head.uri, "rtsp://h/x");
    EXPECT_EQ(head.cseq, 12);
    EXPECT_EQ(head.header("session"), "s1");
    EXPECT_EQ(head.contentLength, 7u);
    EXPECT_EQ(used, text.size() - 7);
}

TEST(Md5, KnownDigests) {
    EXPECT_EQ(trelvik::crypto::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(trelvik::crypto::md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(
        trelvik::crypto::md5Hex(
            "12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
        "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Authentication, DigestOfRfc2617) {
    // The example of RFC 2617 section 3.5.
    EXPECT_EQ(rtsp::DigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life", "GET",
                                   "/dir/index.html", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                                   "00000001", "0a4f113b", "auth"),
              "6629fae49393a05397450978507c4ef1");
    rtsp::Authenticator auth("Mufasa", "Circle Of Life");
    auth.setClientNonce("0a4f113b");
    ASSERT_TRUE(auth.takeChallenge({"Basic realm=\"x\"",
                                    "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                                    "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""}));
    EXPECT_TRUE(auth.isDigest());  // Digest preferred when both are offered
    std::string header = auth.authorization("GET", "/dir/index.html");
    EXPECT_NE(header.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos)
        << header;
    EXPECT_NE(header.find("nc=00000001"), std::string::npos);
    EXPECT_NE(header.find("qop=auth"), std::string::npos);
    EXPECT_NE(header.find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos);
    // The nonce count goes up with each request on the same nonce.
    EXPECT_NE(auth.authorization("GET", "/dir/index.html").find("nc=00000002"), std::string::npos);
}

// The client nonce is drawn from the system's random source for every request: neither the
// clock nor the nonce count lets a peer predict it, and two clients that start in the same
// millisecond never share one. The header stays a valid answer to the challenge.
TEST(Authentication, ClientNonceIsRandomForEveryRequest) {
    const std::string challenge = "Digest realm=\"cam\", nonce=\"abc\", qop=\"auth\"";
    auto cnonceOf = [](const std::string& header) {
        const std::string tag = "cnonce=\"";
        const size_t at = header.find(tag);
        if (at == std::string::npos) return std::string();
        return header.substr(at + tag.size(), header.find('"', at + tag.size()) - at - tag.size());
    };
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        rtsp::Authenticator auth("u", "p");
        ASSERT_TRUE(auth.takeChallenge({challenge}));
        for (int request = 1; request <= 2; ++request) {
            const std::string header = auth.authorization("DESCRIBE", "rtsp://h/x");
            const std::string cnonce = cnonceOf(header);
            ASSERT_GE(cnonce.size(), 32u) << header;  // 128 bits or more
            EXPECT_TRUE(seen.insert(cnonce).second) << "repeated client nonce " << cnonce;
            char nc[9];
            std::snprintf(nc, sizeof nc, "%08x", request);
            const std::string response = rtsp::DigestResponse(
                "u", "cam", "p", "DESCRIBE", "rtsp://h/x", "abc", nc, cnonce, "auth");
            EXPECT_NE(header.find("response=\"" + response + "\""), std::string::npos) << header;
        }
    }
}

TEST(Authentication, BasicAndDigestWithoutQop) {
    EXPECT_EQ(rtsp::BasicAuthorization("Aladdin", "open sesame"),
              "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    rtsp::Authenticator basic("Aladdin", "open sesame");
    ASSERT_TRUE(basic.takeChallenge({"Basic realm=\"cam\""}));
    EXPECT_EQ(basic.authorization("DESCRIBE", "rtsp://h/x"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    rtsp::Authenticator digest("u", "p");
    ASSERT_TRUE(digest.takeChallenge({"Digest realm=\"r\", nonce=\"n\""}));
    std::string expected = trelvik::crypto::md5Hex(
        trelvik::crypto::md5Hex("u:r:p") + ":n:" + trelvik::crypto::md5Hex("DESCRIBE:rtsp://h/x"));
    std::string header = digest.authorization("DESCRIBE", "rtsp://h/x");
    EXPECT_NE(header.find("response=\"" + expected + "\""), std::string::npos) << header;
    EXPECT_EQ(header.find("qop"), std::string::npos);
    rtsp::Authenticator unknown("u", "p");
    EXPECT_FALSE(unknown.takeChallenge(
        {"Negotiate abc", "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256"}));
}

// The example of RFC 7616 section 3.9.1, in both algorithms; of several challenges the strongest
// known one is answered, with its own nonce; the session forms key HA1 to the nonces.
TEST(Authentication, Sha256DigestOfRfc7616AndTheStrongestOffered) {
    const std::string nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
    const std::string cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    EXPECT_EQ(rtsp::DigestResponse("Mufasa", "http-auth@example.org", "Circle of Life", "GET",
                                   "/dir/index.html", nonce, "00000001", cnonce, "auth",
                                   rtsp::DigestAlgorithm::kMd5),
              "8ca523f5e9506fed4657c9700eebdbec");
    EXPECT_EQ(rtsp::DigestResponse("Mufasa", "http-auth@example.org", "Circle of Life", "GET",
                                   "/dir/index.html", nonce, "00000001", cnonce, "auth",
                                   rtsp::DigestAlgorithm::kSha256),
              "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
    EXPECT_EQ(trelvik::crypto::sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    struct Case {
        std::vector<std::string> challenges;
        rtsp::DigestAlgorithm taken;
        const char* nonce;
        const char* echoed;  // the algorithm parameter sent back
    };
    const Case cases[] = {
        {{"Digest realm=\"r\", nonce=\"m\", qop=\"auth\", algorithm=MD5",
          "Digest realm=\"r\", nonce=\"s\", qop=\"auth\", algorithm=SHA-256"},
         rtsp::DigestAlgorithm::kSha256,
         "s",
         "algorithm=SHA-256"},
        {{"Digest realm=\"r\", nonce=\"s\", qop=\"auth\", algorithm=sha-256-sess",
          "Digest realm=\"r\", nonce=\"m\", qop=\"auth\""},
         rtsp::DigestAlgorithm::kSha256Sess,
         "s",
         "algorithm=sha-256-sess"},
        {{"Digest realm=\"r\", nonce=\"x\", algorithm=SHA-512-256",
          "Digest realm=\"r\", nonce=\"m\", qop=\"auth\", algorithm=MD5-sess"},
         rtsp::DigestAlgorithm::kMd5Sess,
         "m",
         "algorithm=MD5-sess"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.echoed);
        rtsp::Authenticator auth("u", "p");
        auth.setClientNonce("cn");
        ASSERT_TRUE(auth.takeChallenge(c.challenges));
        EXPECT_EQ(auth.digestAlgorithm(), c.taken);
        EXPECT_EQ(auth.nonce(), c.nonce);
        const std::string header = auth.authorization("DESCRIBE", "rtsp://h/x");
        EXPECT_NE(header.find(c.echoed), std::string::npos) << header;
        const std::string response = rtsp::DigestResponse(
            "u", "r", "p", "DESCRIBE", "rtsp://h/x", c.nonce, "00000001", "cn", "auth", c.taken);
        EXPECT_NE(header.find("response=\"" + response + "\""), std::string::npos) << header;
    }
    // -sess by hand: HA1 = H(H(user:realm:password):nonce:cnonce).
    const std::string ha1 =
        trelvik::crypto::sha256Hex(trelvik::crypto::sha256Hex("u:r:p") + ":s:cn");
    const std::string ha2 = trelvik::crypto::sha256Hex("DESCRIBE:rtsp://h/x");
    EXPECT_EQ(rtsp::DigestResponse("u", "r", "p", "DESCRIBE", "rtsp://h/x", "s", "00000001", "cn",
                                   "auth", rtsp::DigestAlgorithm::kSha256Sess),
              trelvik::crypto::sha256Hex(ha1 + ":s:00000001:cn:auth:" + ha2));
}

// A quote or backslash in a user name stays inside its quoted-string; the response is computed
// on the plain name, as the server reads it back. Credentials with a control character give no
// header at all.
TEST(Authentication, QuotedValuesAreEscapedAndControlCharactersRefused) {
    rtsp::Authenticator auth("ad\"m\\in", "pw");
    auth.setClientNonce("c\"n");
    ASSERT_TRUE(
        auth.takeChallenge({"Digest realm=\"my \\\"cam\\\"\", nonce=\"n1\", qop=\"auth\", "
                            "opaque=\"o\\\"p\""}));
    EXPECT_EQ(auth.realm(), "my \"cam\"");
    const std::string header = auth.authorization("DESCRIBE", "rtsp://h/x");
    EXPECT_EQ(header.rfind("Digest username=\"ad\\\"m\\\\in\", realm=\"my \\\"cam\\\"\", ", 0), 0u)
        << header;
    EXPECT_NE(header.find("cnonce=\"c\\\"n\""), std::string::npos) << header;
    EXPECT_NE(header.find("opaque=\"o\\\"p\""), std::string::npos) << header;
    const std::string response =
        rtsp::DigestResponse("ad\"m\\in", "my \"cam\"", "pw", "DESCRIBE", "rtsp://h/x", "n1",
                             "00000001", "c\"n", "auth");
    EXPECT_NE(header.find("response=\"" + response + "\""), std::string::npos) << header;
    for (const auto& credentials :
         std::vector<std::pair<std::string, std::string>>{{"adm\r\nX-Injected: yes", "pw"},
                                                          {"admin", "pw\n"},
                                                          {"ad\tmin", "pw"},
                                                          {"admin", std::string("p\0w", 3)},
                                                          {"admin", "p\x7f"}}) {
        SCOPED_TRACE(credentials.first + "/" + credentials.second);
        EXPECT_FALSE(rtsp::Authenticator::CredentialsUsable(credentials.first, credentials.second));
        for (const char* challenge : {"Basic realm=\"r\"", "Digest realm=\"r\", nonce=\"n\""}) {
            rtsp::Authenticator bad(credentials.first, credentials.second);
            ASSERT_TRUE(bad.takeChallenge({challenge}));
            EXPECT_EQ(bad.authorization("DESCRIBE", "rtsp://h/x"), "");
        }
    }
    EXPECT_TRUE(rtsp::Authenticator::CredentialsUsable("ad\"m\\in", "p w:%@"));
}

TEST(Url, HostFormsCredentialsAndQueries) {
    struct Case {
        const char* text;
        const char* user;
        const char* password;
        const char* host;
        bool ipv6;
        uint16_t port;
        const char* path;
    };
    const Case cases[] = {
        {"rtsp://cam-01.example.net/Streaming/Channels/101?transportmode=unicast", "", "",
         "cam-01.example.net", false, 554, "/Streaming/Channels/101?transportmode=unicast"},
        {"rtsp://[fe80::1]:8554/live", "", "", "fe80::1", true, 8554, "/live"},
        {"rtsp://[::1]/", "", "", "::1", true, 554, "/"},
        {"rtsp://u%40x:p%3Aw%2F%25@10.0.0.2/a", "u@x", "p:w/%", "10.0.0.2", false, 554, "/a"},
        {"rtsp://admin@10.0.0.2:10554?channel=1", "admin", "", "10.0.0.2", false, 10554,
         "/?channel=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        rtsp::RtspUrl u;
        ASSERT_TRUE(rtsp::ParseRtspUrl(c.text, &u));
        EXPECT_EQ(u.user, c.user);
        EXPECT_EQ(u.password, c.password);
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.ipv6, c.ipv6);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(u.path, c.path);
    }
    for (const char* bad :
         {"rtsp://[fe80::1/x", "rtsp://[not-v6]/x", "rtsp://[::1]x/", "rtsp://[::1]:/",
          "rtsp://10.0.0.1:/x", "rtsp://host name/x", "rtsp://h/x y", "rtsp://h/x\r\nEvil: 1",
          "rtsp://u:bad%2@h/", "rtsp://u:bad%zz@h/", "rtsp://u:nul%00@h/", "rtsp://h%41/",
          "rtsp://h:12ab/", "rtsp://adm%0D%0AX-Injected:%20yes:pw@h/x", "rtsp://u:p%0A@h/",
          "rtsp://u:p%0d@h/", "rtsp://u%09:p@h/", "rtsp://u%7F:p@h/", "rtsp://u:%1b@h/"}) {
        rtsp::RtspUrl u;
        EXPECT_FALSE(rtsp::ParseRtspUrl(bad, &u)) << bad;
    }
    EXPECT_EQ(rtsp::StripCredentials("rtsp://u%40x:p@[::1]:8554/a?b=c"), "rtsp://[::1]:8554/a?b=c");
    EXPECT_EQ(rtsp::StripCredentials("rtsp://u:p@h?next=a@b"), "rtsp://h?next=a@b")
        << "an \"@\" in the query is no credential";
}

TEST(Url, RtspsTakesPort322AndKeepsItsScheme) {
    rtsp::RtspUrl u;
    ASSERT_TRUE(rtsp::ParseRtspUrl("rtsps://a:b@[::1]/x", &u));
    EXPECT_TRUE(u.tls);
    EXPECT_EQ(u.port, 322);
    EXPECT_EQ(u.host, "::1");
    ASSERT_TRUE(rtsp::ParseRtspUrl("RTSPS://cam:8322/x", &u));
    EXPECT_EQ(u.port, 8322);
    ASSERT_TRUE(rtsp::ParseRtspUrl("rtsp://cam/x", &u));
    EXPECT_FALSE(u.tls);
    EXPECT_EQ(rtsp::StripCredentials("rtsps://a:b@cam/x"), "rtsps://cam/x");
    EXPECT_EQ(rtsp::JoinControlUrl("rtsps://cam/x", "rtsps://cam/x/track1"),
              "rtsps://cam/x/track1");
    EXPECT_FALSE(rtsp::ParseRtspUrl("rtspx://cam/x", &u));
}

// The answer to the tunnel's GET: a 200 opens it (what follows is RTSP), another status refuses
// it, anything that is no HTTP is malformed at once; a head is bounded.
TEST(HttpTunnel, AnswerHeadsAndRequests) {
    struct Case {
        std::string text;
        rtsp::TunnelAnswer answer;
        int status;
        size_t head;
    };
    const std::string open =
        "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n";
    const Case cases[] = {
        {open + "RTSP/1.0 200 OK\r\n", rtsp::TunnelAnswer::kOpen, 200, open.size()},
        {"HTTP/1.1 403 Forbidden\r\n\r\n", rtsp::TunnelAnswer::kRefused, 403, 26},
        {"HTTP/1.0 200 OK\n\n", rtsp::TunnelAnswer::kOpen, 200, 17},
        {"HTTP/1.0 200 OK\r\nServer: x\r\n", rtsp::TunnelAnswer::kIncomplete, 0, 0},
        {"HTT", rtsp::TunnelAnswer::kIncomplete, 0, 0},
        {"RTSP/1.0 200 OK\r\n\r\n", rtsp::TunnelAnswer::kMalformed, 0, 0},
        {"HTTP/1.0 2x0 OK\r\n\r\n", rtsp::TunnelAnswer::kMalformed, 0, 0},
        {"HTTP/1.0 200 OK\r\n" + std::string(rtsp::kMaxTunnelHeadBytes, 'x'),
         rtsp::TunnelAnswer::kMalformed, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        int status = 0;
        size_t head = 0;
        EXPECT_EQ(rtsp::ParseTunnelAnswer(c.text.data(), c.text.size(), &status, &head), c.answer);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(head, c.head);
    }
    const std::string cookie = rtsp::NewTunnelCookie();
    EXPECT_EQ(cookie.size(), 22u);
    EXPECT_NE(cookie, rtsp::NewTunnelCookie());
    const std::string get = rtsp::TunnelGetRequest("/live?a=1", "[::1]:554", cookie, "UA");
    EXPECT_EQ(get.rfind("GET /live?a=1 HTTP/1.0\r\n", 0), 0u);
    EXPECT_NE(get.find("x-sessioncookie: " + cookie + "\r\n"), std::string::npos);
    EXPECT_NE(get.find("Host: [::1]:554\r\n"), std::string::npos);
    const std::string post = rtsp::TunnelPostRequest("/live?a=1", "[::1]:554", cookie, "UA");
    EXPECT_EQ(post.rfind("POST /live?a=1 HTTP/1.0\r\n", 0), 0u);
    EXPECT_NE(post.find("Content-Type: application/x-rtsp-tunnelled\r\n"), std::string::npos);
    EXPECT_EQ(rtsp::TunnelEncode("OPTIONS * RTSP/1.0\r\n\r\n"), "T1BUSU9OUyAqIFJUU1AvMS4wDQoNCg==");
}

TEST(Tls, FingerprintTextForms) {
    const std::string hex = "2e5e6b30ca9a7a627edd321691292b526f3c634ae1358960ad9c6caed1b6fccf";
    EXPECT_EQ(rtsp::NormalizeFingerprint(hex), hex);
    EXPECT_EQ(rtsp::NormalizeFingerprint("2E:5E:6B:30:CA:9A:7A:62:7E:DD:32:16:91:29:2B:52:6F:3C:63:"
                                         "4A:E1:35:89:60:AD:9C:6C:AE:D1:B6:FC:CF"),
              hex);
    for (const std::string& bad :
         {std::string("12:34"), hex + "00", hex.substr(1) + "g", std::string()})
        EXPECT_EQ(rtsp::NormalizeFingerprint(bad), "") << bad;
}

TEST(Url, ParseAndJoin) {
    rtsp::RtspUrl u;
    ASSERT_TRUE(rtsp::ParseRtspUrl("rtsp://admin:pa:ss@192.168.1.64:8554/stream1?x=1", &u));
    EXPECT_EQ(u.user, "admin");
    EXPECT_EQ(u.password, "pa:ss");
    EXPECT_EQ(u.host, "192.168.1.64");
    EXPECT_EQ(u.port, 8554);
    EXPECT_EQ(u.path, "/stream1?x=1");
    ASSERT_TRUE(rtsp::ParseRtspUrl("RTSP://10.0.0.1", &u));
    EXPECT_EQ(u.port, 554);
    EXPECT_EQ(u.path, "/");
    EXPECT_FALSE(rtsp::ParseRtspUrl("http://10.0.0.1/", &u));
    EXPECT_FALSE(rtsp::ParseRtspUrl("rtsp://10.0.0.1:0/", &u));
    EXPECT_FALSE(rtsp::ParseRtspUrl("rtsp://10.0.0.1:70000/", &u));
    EXPECT_FALSE(rtsp::ParseRtspUrl("rtsp://:554/", &u));
    EXPECT_EQ(rtsp::StripCredentials("rtsp://a:b@1.2.3.4/x"), "rtsp://1.2.3.4/x");

    struct Case {
        const char* base;
        const char* control;
        const char* joined;
    };
    const Case cases[] = {
        {"rtsp://h/live", "trackID=1", "rtsp://h/live/trackID=1"},
        {"rtsp://h/live/", "trackID=1", "rtsp://h/live/trackID=1"},
        {"rtsp://h/live/", "/trackID=1", "rtsp://h/live/trackID=1"},
        {"rtsp://h/live", "*", "rtsp://h/live"},
        {"rtsp://h/live", "", "rtsp://h/live"},
        {"rtsp://h/live", "rtsp://other/abs/track", "rtsp://other/abs/track"},
        {"rtsp://h/live", "RTSP://other/abs", "RTSP://other/abs"},
    };
    for (const Case& c : cases) EXPECT_EQ(rtsp::JoinControlUrl(c.base, c.control), c.joined);
}

TEST(Rtcp, ReceiverReportAndParsing) {
    rtsp::ReportBlock block;
    block.ssrc = 0x01020304;
    block.fractionLost = 12;
    block.cumulativeLost = 70;
    block.extendedHighestSeq = 0x00010005;
    std::vector<uint8_t> rr = rtsp::BuildReceiverReport(0xAABBCCDD, &block, "trelvik", true);
    ASSERT_EQ(rr.size() % 4, 0u);
    EXPECT_EQ(rr[1], 201);  // RR first
    EXPECT_EQ(rr[0] & 0x1F, 1);
    EXPECT_EQ(rr[8], 0x01);  // reported SSRC
    EXPECT_EQ(rr[12], 12);   // fraction lost
    EXPECT_EQ(rr[15], 70);
    std::vector<uint32_t> byes;
    rtsp::RtcpEvents events;
    events.onBye = [&](uint32_t ssrc) { byes.push_back(ssrc); };
    EXPECT_TRUE(rtsp::ParseRtcp(rr.data(), rr.size(), events));
    EXPECT_EQ(byes, std::vector<uint32_t>{0xAABBCCDD});
    // A length word beyond the data stops the walk without reading past it.
    std::vector<uint8_t> cut(rr.begin(), rr.begin() + 6);
    byes.clear();
    rtsp::ParseRtcp(cut.data(), cut.size(), events);
    EXPECT_TRUE(byes.empty());
}

struct Collected {
    std::vector<std::pair<int, std::vector<uint8_t>>> packets;
    std::vector<std::string> bodies;
    std::vector<int> statuses;
    int bad = 0;
    rtsp::InterleavedReader::Handlers handlers() {
        rtsp::InterleavedReader::Handlers h;
        h.isChannel = [](uint8_t c) { return c < 4; };
        h.onPacket = [this](uint8_t c, uint8_t* d, size_t n, const uint8_t* start) {
            EXPECT_LE(start, d);
            packets.emplace_back(c, std::vector<uint8_t>(d, d + n));
        };
        h.onResponse = [this](rtsp::RtspResponse& head, std::string body) {
            statuses.push_back(head.status);
            bodies.push_back(std::move(body));
        };
        h.onBadResponse = [this](const rtsp::RtspResponse*) { ++bad; };
        return h;
    }
};

std::string Frame(uint8_t channel, const std::string& payload) {
    std::string f = {'$', static_cast<char>(channel), static_cast<char>(payload.size() >> 8),
                     static_cast<char>(payload.size() & 0xFF)};
    return f + payload;
}

TEST(Interleaved, FramesAndResponsesMixedAndSplitAnywhere) {
    std::string stream = Frame(0, "abc") +
                         "RTSP/1.0 200 OK\r\nCSeq: 5\r\nContent-Length: 5\r\n\r\nhello" +
                         Frame(1, std::string(300, 'r')) + "garbage\r\n$\x09zz" + Frame(2, "x") +
                         "RTSP/1.0 404 Not Found\r\nCSeq: 6\r\n\r\n" + Frame(0, "");
    // Every split point of the stream gives the same items.
    for (size_t split = 0; split <= stream.size(); split += 7) {
        rtsp::InterleavedReader reader;
        Collected c;
        auto h = c.handlers();
        reader.feed(reinterpret_cast<const uint8_t*>(stream.data()), split, h);
        reader.feed(reinterpret_cast<const uint8_t*>(stream.data()) + split, stream.size() - split,
                    h);
        ASSERT_EQ(c.packets.size(), 4u) << split;
        EXPECT_EQ(c.packets[0].second, std::vector<uint8_t>({'a', 'b', 'c'}));
        EXPECT_EQ(c.packets[1].first, 1);
        EXPECT_EQ(c.packets[1].second.size(), 300u);
        EXPECT_EQ(c.packets[2].first, 2);
        EXPECT_TRUE(c.packets[3].second.empty());
        EXPECT_EQ(c.statuses, (std::vector<int>{200, 404}));
        EXPECT_EQ(c.bodies[0], "hello");
        EXPECT_GE(reader.garbageBytes(), 9u);
        EXPECT_EQ(c.bad, 0);
    }
}

// A packet whose bytes came in two reads is handed on where its first bytes were read: reads go
// on after each other through the buffer, and only a packet that might not fit in the rest of it
// moves to the buffer's start, whole.
TEST(Interleaved, PacketsAreHandedOnWhereTheyWereRead) {
    rtsp::InterleavedReader reader;
    std::vector<const uint8_t*> where;
    std::vector<std::vector<uint8_t>> packets;
    rtsp::InterleavedReader::Handlers h;
    h.isChannel = [](uint8_t c) { return c == 0; };
    h.onPacket = [&](uint8_t, uint8_t* d, size_t n, const uint8_t* start) {
        EXPECT_EQ(start, reader.bufferStart());
        where.push_back(d);
        packets.emplace_back(d, d + n);
    };
    std::vector<std::pair<size_t, const uint8_t*>> reads;  // stream offset, where it was read
    size_t offset = 0;
    // As the connection reads: at most what fits where the next read goes.
    auto read = [&](const std::string& bytes) {
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = std::min(reader.writable(), bytes.size() - at);
            reads.emplace_back(offset, reader.writePointer());
            std::memcpy(reader.writePointer(), bytes.data() + at, n);
            reader.commit(n, h);
            at += n;
            offset += n;
        }
    };
    const std::string a = Frame(0, std::string(100, 'a')), b = Frame(0, std::string(1000, 'b'));
    const uint8_t* firstRead = reader.writePointer();
    read(a + b.substr(0, 50));
    read(b.substr(50));
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(where[1], firstRead + a.size() + 4) << "the packet was moved before it was whole";
    EXPECT_EQ(packets[1], std::vector<uint8_t>(1000, 'b'));
    // A stream of large packets in reads that end inside them fills the buffer: a packet that
    // would not fit in the rest of it moves to the start and still comes out whole.
    const std::string big = Frame(0, std::string(60000, 'c'));
    std::string stream;
    for (int i = 0; i < 12; ++i) stream += big;
    const size_t streamStart = offset;
    for (size_t at = 0; at < stream.size(); at += 45000) read(stream.substr(at, 45000));
    ASSERT_EQ(packets.size(), 14u);
    int moved = 0;
    for (size_t i = 2; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i], std::vector<uint8_t>(60000, 'c'));
        const size_t first = streamStart + (i - 2) * big.size() + 4;  // the packet's first byte
        size_t r = 0;
        while (r + 1 < reads.size() && reads[r + 1].first <= first) ++r;
        if (where[i] != reads[r].second + (first - reads[r].first)) ++moved;
    }
    EXPECT_GE(moved, 1) << "the buffer never filled";
    EXPECT_LE(moved, 3) << "packets were moved while there was room";
}

TEST(Interleaved, LargestFrameOversizedBodyAndMalformedHead) {
    rtsp::InterleavedReader reader;
    Collected c;
    auto h = c.handlers();
    // A 65535-byte frame (the largest length field) arrives whole.
    std::string big = Frame(0, std::string(65535, 'z'));
    reader.feed(reinterpret_cast<const uint8_t*>(big.data()), big.size(), h);
    ASSERT_EQ(c.packets.size(), 1u);
    EXPECT_EQ(c.packets[0].second.size(), 65535u);
    // A body beyond the limit is refused and skipped; the frame after it is read.
    std::string huge = "RTSP/1.0 200 OK\r\nCSeq: 9\r\nContent-Length: " +
                       std::to_string(rtsp::kMaxResponseBodyBytes + 10) + "\r\n\r\n" +
                       std::string(rtsp::kMaxResponseBodyBytes + 10, 'b') + Frame(3, "ok");
    reader.feed(reinterpret_cast<const uint8_t*>(huge.data()), huge.size(), h);
    EXPECT_EQ(c.bad, 1);
    ASSERT_EQ(c.packets.size(), 2u);
    EXPECT_EQ(c.packets[1].first, 3);
    // A malformed status line is reported and skipped.
    std::string bad = "RTSP/1.0 abc\r\n\r\n" + Frame(0, "after");
    reader.feed(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), h);
    EXPECT_EQ(c.bad, 2);
    ASSERT_EQ(c.packets.size(), 3u);
    // "RTSP/" in the middle of a line (a request from the server) is not taken as an answer.
    std::string request = "SET_PARAMETER rtsp://x RTSP/1.0\r\nCSeq: 1\r\n\r\n" + Frame(1, "p");
    reader.feed(reinterpret_cast<const uint8_t*>(request.data()), request.size(), h);
    EXPECT_EQ(c.bad, 2);
    EXPECT_EQ(c.packets.size(), 4u);
    EXPECT_LT(reader.bufferedBytes(), 16u);
}

}  // namespace
