// RTSP requests, the session description and authentication of the simulator.
#include <cstdio>
#include <cstring>

#include "crypto/base64.h"
#include "crypto/des.h"
#include "fixture.h"

namespace devsim_test {
namespace {

using devsim::AuthMode;

// The first line that starts with prefix.
std::string sdpLine(const std::string& sdp, const std::string& prefix) {
    // The newline in front ties the match to the start of a line, so the prefix is not found in
    // the middle of another one. The very first line of the description has no newline before it
    // and is not matched.
    std::size_t p = sdp.find("\n" + prefix);
    if (p == std::string::npos) return "";
    ++p;
    // Counts from the start of the line to its CRLF, which is left out. If no CRLF follows, the
    // length is huge and substr stops at the end of the text.
    return sdp.substr(p, sdp.find("\r\n", p) - p);
}

// What one stream of the simulator should announce. Both audio strings are empty together; the
// test looks at audioMedia to decide whether an audio section is expected.
struct DescribeCase {
    int selector;
    const char* rtpmap;
    int width, height;
    const char* audioMedia;  // "" when the stream has no audio
    const char* audioRtpmap;
};

TEST(RtspDescribe, SectionsAndVideoInfoPerStream) {
    auto config = testConfig();
    // Without authentication a client with empty credentials gets the description at once, so
    // these cases depend on the SDP alone.
    config.rtspAuth = AuthMode::None;
    auto device = startDevice(config);
    const DescribeCase cases[] = {
        {0, "a=rtpmap:96 H264/90000", 640, 360, "m=audio 0 RTP/AVP 8", "a=rtpmap:8 PCMA/8000"},
        {1, "a=rtpmap:96 H264/90000", 640, 360, "", ""},
        {2, "a=rtpmap:96 H264/90000", 640, 360, "m=audio 0 RTP/AVP 97", "a=rtpmap:97 G726-32/8000"},
        {10, "a=rtpmap:96 H265/90000", 640, 360, "m=audio 0 RTP/AVP 0", "a=rtpmap:0 PCMU/8000"},
        {11, "a=rtpmap:96 H265/90000", 1920, 1080, "m=audio 0 RTP/AVP 97",
         "a=rtpmap:97 MPEG4-GENERIC/16000/1"},
        {20, "a=rtpmap:96 H264/90000", 1920, 1080, "m=audio 0 RTP/AVP 97",
         "a=rtpmap:97 MPEG4-GENERIC/16000/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        RtspClient client(device->rtspPort(), "", "");
        const std::string url = device->rtspUrl(c.selector);
        const Reply r = client.request("DESCRIBE", url, "Accept: application/sdp\r\n");
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.header("content-type"), "application/sdp");
        // The slash at the end matters: track names such as trackID=0 are added directly behind
        // this base.
        EXPECT_EQ(r.header("content-base"), url + "/");
        const std::string& sdp = r.body;
        EXPECT_NE(sdp.find("m=video 0 RTP/AVP 96\r\n"), std::string::npos);
        EXPECT_NE(sdp.find(std::string(c.rtpmap) + "\r\n"), std::string::npos);
        int w = 0, h = 0, fps = 0, kbps = 0;
        // The stars are plain separators in the format. All four numbers must be converted; a
        // missing line comes back as an empty string, for which sscanf returns EOF and the
        // assertion fails.
        ASSERT_EQ(std::sscanf(sdpLine(sdp, "a=videoinfo:").c_str(), "a=videoinfo:%d*%d*%d*%d", &w,
                              &h, &fps, &kbps),
                  4);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(fps, 25);
        EXPECT_GT(kbps, 0);
        // videoinfo belongs to the video section.
        const std::size_t video = sdp.find("m=video"), info = sdp.find("a=videoinfo:");
        const std::size_t audio = sdp.find("m=audio");
        // Attributes belong to the media line above them, so the position has to be after m=video
        // and, where there is audio, before m=audio.
        EXPECT_GT(info, video);
        if (*c.audioMedia) {
            EXPECT_LT(info, audio);
            EXPECT_NE(sdp.find(std::string(c.audioMedia) + "\r\n"), std::string::npos);
            EXPECT_NE(sdp.find(std::string(c.audioRtpmap) + "\r\n"), std::string::npos);
        } else {
            EXPECT_EQ(audio, std::string::npos);
        }
        // The config value holds the AAC parameters as bits: 0x1408 is 00010 1000 0001 000,
        // meaning object type 2 (AAC LC), rate index 8 (16000 Hz) and one channel. The sizes 13
        // and 3 describe the AU header in front of the audio data.
        if (c.selector == 11) {
            EXPECT_NE(sdp.find("mode=AAC-hbr;config=1408;sizelength=13;indexlength=3"),
                      std::string::npos);
        }
        // Streams 10 and 11 are the H.265 ones and must carry a VPS; the H.264 streams give their
        // parameter sets under another name.
        EXPECT_NE(
            sdp.find(c.selector == 10 || c.selector == 11 ? "sprop-vps=" : "sprop-parameter-sets="),
            std::string::npos);
    }
}

TEST(RtspDescribe, UnknownStreamIsNotFound) {
    auto config = testConfig();
    config.rtspAuth = AuthMode::None;
    auto device = startDevice(config);
    RtspClient client(device->rtspPort(), "", "");
    // A number no configured stream has, followed by a path that is no stream address at all. Both
    // give 404 and leave the connection usable.
    EXPECT_EQ(client.request("DESCRIBE", device->rtspUrl(7)).status, 404);
    EXPECT_EQ(client.request("DESCRIBE", "rtsp://127.0.0.1:1/abc").status, 404);
}

// The "k=" value, decrypted as a receiver does (Base64, DES-ECB with the zero-completed last
// block, first n bytes), is the key the device scrambles with.
TEST(RtspDescribe, StreamKeyLineDecryptsToTheDeviceKey) {
    // One length below the 8-byte DES block, one equal to it and one of two blocks, so the short
    // last block is covered as well as whole ones.
    for (std::size_t length : {5u, 8u, 16u}) {
        SCOPED_TRACE(length);
        auto config = testConfig();
        config.rtspAuth = AuthMode::None;
        config.streamKeyLength = length;
        config.keyEncryptionKey = "40127364";
        auto device = startDevice(config);
        RtspClient client(device->rtspPort(), "", "");
        const Reply r = client.request("DESCRIBE", device->rtspUrl(0));
        ASSERT_EQ(r.status, 200);
        const std::size_t k = r.body.find("\r\nk=");
        ASSERT_NE(k, std::string::npos);
        // Four characters, CRLF and "k=", lie between the match and the value. With a match at 100
        // the value starts at 104 and runs to the next CRLF.
        const std::string value = r.body.substr(k + 4, r.body.find("\r\n", k + 4) - k - 4);
        EXPECT_EQ(value, device->streamKeyValue());
        auto cipher = trelvik::crypto::base64Decode(value);
        // The line carries as many bytes as the key has, so a 5-byte key does not arrive as a
        // whole DES block.
        ASSERT_EQ(cipher.size(), length);
        // Rounds up to whole blocks, filling with zeros: 5 becomes (5 + 7) / 8 * 8 = 8, while 8
        // and 16 stay as they are. DES in ECB mode cannot work on a partial block.
        cipher.resize((length + 7) / 8 * 8, 0);
        std::vector<uint8_t> plain(cipher.size());
        ASSERT_TRUE(trelvik::crypto::desEcbDecrypt(reinterpret_cast<const uint8_t*>("40127364"),
                                                   cipher.data(), cipher.size(), plain.data()));
        // The bytes decrypted beyond the key length are not part of the key and are cut off before
        // comparing.
        plain.resize(length);
        EXPECT_EQ(plain, device->streamKey());
    }
}

TEST(RtspDescribe, FixedKeyIsEncryptedAndNoKeyMeansNoLine) {
    auto config = testConfig();
    config.rtspAuth = AuthMode::None;
    config.streamKey = {1, 2, 3, 4, 5, 6, 7, 8};
    config.keyEncryptionKey = "12345678";
    {
        // The inner block ends this device before the next one starts with a changed
        // configuration.
        auto device = startDevice(config);
        EXPECT_EQ(device->streamKey(), config.streamKey);
        uint8_t cipher[8];
        // Eight bytes are exactly one DES block, so the expected value can be computed here
        // without filling up or cutting.
        trelvik::crypto::desEcbEncrypt(reinterpret_cast<const uint8_t*>("12345678"),
                                       config.streamKey.data(), 8, cipher);
        EXPECT_EQ(device->streamKeyValue(), trelvik::crypto::base64Encode(cipher, 8));
    }
    // The configuration still contains the fixed key, so this also shows that the switch outweighs
    // a key that is set.
    config.streamKeyEnabled = false;
    auto device = startDevice(config);
    RtspClient client(device->rtspPort(), "", "");
    const Reply r = client.request("DESCRIBE", device->rtspUrl(0));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find("k="), std::string::npos);
    EXPECT_TRUE(device->streamKey().empty());
}

TEST(RtspAuth, OptionsListsMethodsWithoutCredentials) {
    auto device = startDevice(testConfig());  // Digest by default
    RtspClient client(device->rtspPort(), "", "");
    const Reply r = client.request("OPTIONS", device->rtspUrl(0));
    ASSERT_EQ(r.status, 200);
    // Each name is looked up separately, so the order in the Public header is free and further
    // methods would not fail the test.
    for (const char* m : {"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "GET_PARAMETER", "TEARDOWN"}) {
        EXPECT_NE(r.header("public").find(m), std::string::npos) << m;
    }
    EXPECT_EQ(r.header("cseq"), "1");
    // Sent without credentials too: a method the device does not support gets 501 even though
    // Digest is on, and not a challenge.
    EXPECT_EQ(client.request("ANNOUNCE", device->rtspUrl(0)).status, 501);
}

// One login attempt and the status the client should end with. qop matters for Digest, where it
// chooses between the newer form of the answer and the older one without qop, client nonce and
// counter.
struct AuthCase {
    AuthMode mode;
    const char* user;
    const char* password;
    bool qop;
    int status;
};

TEST(RtspAuth, BasicAndDigestAcceptRightAndRejectWrongCredentials) {
    const AuthCase cases[] = {
        {AuthMode::Basic, "admin", "admin123", false, 200},
        {AuthMode::Basic, "admin", "wrong", false, 401},
        {AuthMode::Basic, "other", "admin123", false, 401},
        {AuthMode::Basic, "", "", false, 401},
        {AuthMode::Digest, "admin", "admin123", true, 200},
        {AuthMode::Digest, "admin", "admin123", false, 200},  // RFC 2069 answer
        {AuthMode::Digest, "admin", "wrong", true, 401},
        {AuthMode::Digest, "admin", "wrong", false, 401},
        {AuthMode::Digest, "", "", true, 401},
        {AuthMode::None, "", "", false, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + ":" + c.password + " mode " +
                     std::to_string(static_cast<int>(c.mode)) + (c.qop ? " qop" : ""));
        auto config = testConfig();
        config.rtspAuth = c.mode;
        // The mode is fixed when a device starts, so each row gets its own device and no login
        // state carries over.
        auto device = startDevice(config);
        RtspClient client(device->rtspPort(), c.user, c.password);
        client.useQop = c.qop;
        const Reply r = client.request("DESCRIBE", device->rtspUrl(0));
        EXPECT_EQ(r.status, c.status);
        // Reached when the credentials were refused or absent. The refusal must again contain a
        // complete challenge, so that a client can try once more with other credentials.
        if (r.status == 401) {
            const std::string challenge = r.header("www-authenticate");
            if (c.mode == AuthMode::Basic) {
                EXPECT_EQ(challenge, "Basic realm=\"Trelvik Device\"");
            } else {
                EXPECT_EQ(challenge.rfind("Digest ", 0), 0u);
                EXPECT_EQ(challengeParam(challenge, "realm"), "Trelvik Device");
                EXPECT_EQ(challengeParam(challenge, "nonce").size(), 32u);
                // Offered even to clients that answer without it; the row with the RFC 2069 form
                // shows that such an answer is accepted all the same.
                EXPECT_EQ(challengeParam(challenge, "qop"), "auth");
            }
        }
    }
}

TEST(RtspAuth, DigestAnswerForAnotherMethodOrNonceIsRejected) {
    auto device = startDevice(testConfig());
    // A bare connection instead of RtspClient, because the client would build a correct answer by
    // itself while this test needs control over the method and nonce that are hashed.
    Conn conn(device->rtspPort());
    const std::string url = device->rtspUrl(0);
    ASSERT_TRUE(conn.send("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    Reply r;
    ASSERT_TRUE(readReply(conn, &r, 2000));
    ASSERT_EQ(r.status, 401);
    const std::string nonce = challengeParam(r.header("www-authenticate"), "nonce");
    // The request sent is DESCRIBE every time; method goes into the hash alone. Passing "SETUP"
    // therefore produces an answer that is valid for a different request.
    auto attempt = [&](const std::string& method, const std::string& nonceUsed, int cseq) {
        const std::string resp = digestResponse("admin", "Trelvik Device", "admin123", method, url,
                                                nonceUsed, "", "", "");
        conn.send("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
                  "\r\nAuthorization: Digest username=\"admin\", realm=\"Trelvik Device\", "
                  "nonce=\"" +
                  nonceUsed + "\", uri=\"" + url + "\", response=\"" + resp + "\"\r\n\r\n");
        Reply a;
        EXPECT_TRUE(readReply(conn, &a, 2000));
        return a.status;
    };
    EXPECT_EQ(attempt("SETUP", nonce, 2), 401);
    // The hash is correct for this nonce and the length is right, so the refusal can come only
    // from the device not having issued it.
    EXPECT_EQ(attempt("DESCRIBE", std::string(32, '0'), 3), 401);
    // Uses the first nonce after two refusals on the same connection: failed attempts neither use
    // it up nor close the connection.
    EXPECT_EQ(attempt("DESCRIBE", nonce, 4), 200);
    // The nonce is the device's: a client that reconnects may answer with it at once.
    conn = Conn(device->rtspPort());
    // The lambda holds conn by reference, so this request goes over the new connection. No
    // challenge is fetched first, and CSeq starts again at 1.
    EXPECT_EQ(attempt("DESCRIBE", nonce, 1), 200);
}

TEST(RtspSession, SetupPlayGetParameterTeardownStates) {
    auto config = testConfig();
    config.rtspAuth = AuthMode::None;
    auto device = startDevice(config);
    RtspClient client(device->rtspPort(), "", "");
    const std::string base = device->rtspUrl(0) + "/";
    // No SETUP has been made, so the session named here cannot exist and the answer is 454,
    // Session Not Found.
    EXPECT_EQ(client.request("PLAY", base, "Session: 1234\r\n").status, 454);
    // Multicast is refused with 461, and the next request names a track that is not there. Neither
    // may get in the way of the valid SETUP that follows on this connection.
    EXPECT_EQ(
        client
            .request("SETUP", base + "trackID=0", "Transport: RTP/AVP;multicast;port=5000-5001\r\n")
            .status,
        461);
    EXPECT_EQ(client
                  .request("SETUP", base + "trackID=5",
                           "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
                  .status,
              404);
    Reply setup = client.request("SETUP", base + "trackID=0",
                                 "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_EQ(setup.status, 200);
    EXPECT_NE(setup.header("session").find(";timeout=60"), std::string::npos);
    EXPECT_EQ(setup.header("transport").rfind("RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=", 0), 0u);
    // Allowed between SETUP and PLAY as well, and answered with the session id the client took
    // from SETUP.
    const Reply gp = client.request("GET_PARAMETER", base);
    EXPECT_EQ(gp.status, 200);
    EXPECT_EQ(gp.header("session"), client.session);
    const Reply play = client.request("PLAY", base, "Range: npt=0.000-\r\n");
    ASSERT_EQ(play.status, 200);
    EXPECT_EQ(play.header("rtp-info").rfind("url=" + base + "trackID=0;seq=", 0), 0u);
    EXPECT_EQ(play.header("range"), "npt=0.000-");
    // Channels 2 and 3 are free and the track exists, so the refusal comes from the playing state
    // alone.
    EXPECT_EQ(client
                  .request("SETUP", base + "trackID=1",
                           "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n")
                  .status,
              455);  // not while playing
    // Holds the real session id while a false one is sent, and puts it back afterwards.
    const std::string wrong = client.session;
    client.session = "FFFF";
    // A TEARDOWN for another id must leave the running session alone; the keep-alive below
    // succeeds because of that.
    EXPECT_EQ(client.request("TEARDOWN", base).status, 454);
    client.session = wrong;
    EXPECT_EQ(client.request("GET_PARAMETER", base).status, 200);  // keep-alive while playing
    ASSERT_EQ(client.request("TEARDOWN", base).status, 200);
    EXPECT_FALSE(client.frames.empty());  // media arrived before the TEARDOWN answer
    // Nothing follows the TEARDOWN answer.
    EXPECT_FALSE(client.conn().readSome(300));
    // Separates silence from a closed connection: TEARDOWN ends the media, but the connection
    // stays open for more requests.
    EXPECT_FALSE(client.conn().eof());
}

TEST(RtspSession, SilentSessionIsDroppedAfterItsTimeout) {
    auto config = testConfig();
    config.rtspAuth = AuthMode::None;
    // One second keeps the test short. The same value has to appear in the Session header, where a
    // client learns how often it must show that it is alive.
    config.sessionTimeoutSec = 1;
    auto device = startDevice(config);
    RtspClient client(device->rtspPort(), "", "");
    const std::string base = device->rtspUrl(1) + "/";
    const Reply setup = client.request("SETUP", base + "trackID=0",
                                       "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_EQ(setup.status, 200);
    EXPECT_NE(setup.header("session").find(";timeout=1"), std::string::npos);
    // The last request of the test. Media keeps flowing to the client from here on, which must not
    // count as a sign of life from it.
    ASSERT_EQ(client.request("PLAY", base).status, 200);
    const auto start = std::chrono::steady_clock::now();
    // Three seconds leave room for a slow machine; a device that kept the session would fail here.
    EXPECT_TRUE(client.conn().waitClosed(3000));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The measurement starts after the PLAY answer has arrived, a little later than the device may
    // start counting, so the limit is 900 ms and not the full second.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
}

}  // namespace
}  // namespace devsim_test
