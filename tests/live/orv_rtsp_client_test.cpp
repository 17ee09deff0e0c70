// OrvRtspClient against a scripted server on loopback: request sequence, status reports,
// TEARDOWN at stop, the answer timer and media delivery.
#include "live/orv_rtsp_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "client_recorder.h"
#include "crypto/base64.h"
#include "crypto/des.h"
#include "platform/settings.h"
#include "support/loopback_ports.h"
#include "support/scripted_rtsp_server.h"

namespace {

using namespace rtsp_access;
using live_test::ClientRecorder;
using trelvik_test::InterleavedFrame;
using trelvik_test::RtspReply;
using trelvik_test::RtspRequest;
using trelvik_test::ScriptedRtspServer;

// Has to stay above the answer timer of the test that sets `waitTime` to 1, or that test would
// give up before the failure is reported.
constexpr int kWaitMs = 3000;

// `sessionExtra` stands before the first "m=" line and so applies to the whole session; the "k="
// line with the stream key goes in there, ahead of the attributes as SDP orders them.
std::string Sdp(const std::string& media, const std::string& sessionExtra = "") {
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Scripted\r\nt=0 0\r\n" + sessionExtra +
           "a=control:*\r\n" + media;
}

// The four numbers of the "videoinfo" attribute come back through GetMediaInformation: 1280 and
// 720 as the last two values, 20 as the third and 2048 as the fourth.
const char kVideoSection[] =
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n"
    "a=videoinfo:1280*720*20*2048\r\n";
const char kAudioSection[] =
    "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:trackID=2\r\n";
const char kDataSection[] =
    "m=application 0 RTP/AVP 107\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\n"
    "a=control:trackID=3\r\n";

// A server that answers every request well; DESCRIBE with `sdp`.
ScriptedRtspServer::Responder Answering(const std::string& sdp, int setupStatus = 200,
                                        int failingSetup = 0) {
    // Held by a shared pointer so that the count outlives this function and copies of the returned
    // lambda use the same one.
    auto setups = std::make_shared<int>(0);
    return [sdp, setupStatus, failingSetup, setups](const RtspRequest& r) -> std::string {
        if (r.method == "DESCRIBE") {
            // The base ends in a slash, so the relative control "trackID=1" of a stream at ".../0"
            // becomes ".../0/trackID=1".
            return RtspReply(
                r, 200, "Content-Type: application/sdp\r\nContent-Base: " + r.url + "/\r\n", sdp);
        }
        if (r.method == "SETUP") {
            ++*setups;
            // The count is raised first and so starts at 1; the default `failingSetup` of 0
            // matches no SETUP, and `setupStatus` is then unused.
            const int status = *setups == failingSetup ? setupStatus : 200;
            // A successful answer echoes the client's own Transport header, so the client gets the
            // transport and channels it asked for.
            return RtspReply(
                r, status,
                status == 200
                    ? "Session: 4242;timeout=60\r\nTransport: " + r.Header("Transport") + "\r\n"
                    : "");
        }
        return RtspReply(r, 200, "Session: 4242\r\n");
    };
}

// `payloadType` fills the whole second byte, including the marker bit on top, so a caller that
// wants the marker adds 0x80 itself: 96 | 0x80 = 0xE0.
std::vector<uint8_t> RtpPacket(uint8_t payloadType, uint16_t seq, uint32_t ssrc,
                               const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> p(12 + payload.size(), 0);
    // RTP version 2 with no padding, extension or contributing sources, which makes the header
    // exactly 12 bytes.
    p[0] = 0x80;
    p[1] = payloadType;
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    p[6] = static_cast<uint8_t>(seq >> 8);  // timestamp: one step per packet
    p[7] = static_cast<uint8_t>(seq);
    // Writes the source most significant byte first: 0x1234 becomes 00 00 12 34.
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    std::copy(payload.begin(), payload.end(), p.begin() + 12);
    return p;
}

// Builds the line the way the client expects to undo it: the key is encrypted with DES in ECB mode
// under the key from the settings, then base64-encoded. The settings are read at the time of the
// call, so this must run after SetUp has reset them. The keys used here are 8 bytes, exactly one
// DES block.
std::string KeyLine(const std::vector<uint8_t>& key) {
    std::vector<uint8_t> cipher(key.size());
    const auto kek = platform::GlobalSettings().KeyEncryptionKey();
    trelvik::crypto::desEcbEncrypt(reinterpret_cast<const uint8_t*>(kek.data()), key.data(),
                                   key.size(), cipher.data());
    return "k=" + trelvik::crypto::base64Encode(cipher.data(), cipher.size()) + "\r\n";
}

// Five single NAL unit packets of video (payload type 96: 12-byte header, then the NAL unit),
// sent after PLAY. With a key, bytes 3..10 of each NAL unit are scrambled with it, as a device
// does. The NAL units as they were before scrambling.
std::vector<std::vector<uint8_t>> SendVideo(ScriptedRtspServer& server,
                                            const std::vector<uint8_t>& key) {
    std::vector<std::vector<uint8_t>> nals;
    for (uint16_t seq = 7; seq < 12; ++seq) {
        // Length and fill differ per packet, from 47 bytes of 21 to 51 bytes of 33, so a lost or
        // swapped unit shows in the comparison.
        std::vector<uint8_t> nal(40 + seq, static_cast<uint8_t>(seq * 3));
        nal[0] = seq == 7 ? 0x67 : 0x41;
        // Kept before the scrambling, which changes only the packet's copy.
        nals.push_back(nal);
        // The first packet, a parameter set, has no marker bit; the other four have it, as each
        // ends an access unit.
        std::vector<uint8_t> packet = RtpPacket(96 | (seq == 7 ? 0 : 0x80), seq, 0x1234, nal);
        // Offset 15 is the 12-byte header plus 3. For the first packet with a key starting 0x10,
        // byte 15 goes from 0x15 to 0x05, and a second XOR brings 0x15 back. An empty key changes
        // nothing.
        for (std::size_t i = 0; i < key.size() && i < 8; ++i) packet[15 + i] ^= key[i];
        // Channel 0, because video is the first subsession to be set up.
        EXPECT_TRUE(server.Send(InterleavedFrame(0, packet)));
    }
    return nals;
}

class ClientTest : public ::testing::Test {
  protected:
    // Reset before and after each test, since tests here change global settings such as
    // `waitTime`, which other tests in the process would otherwise inherit.
    void SetUp() override { platform::GlobalSettings().ResetToDefaults(); }
    void TearDown() override { platform::GlobalSettings().ResetToDefaults(); }

    // Creates, configures and starts a client that reports to the fixture's recorder. It uses
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    std::unique_ptr<OrvRtspClient> StartClient(const std::string& url, int transport = 1) {
        auto client = OrvRtspClient::Create(url);
        EXPECT_TRUE(client);
        EXPECT_EQ(client->Configure("user", "secret", transport, &recorder, &ClientRecorder::Frame,
                                    &ClientRecorder::Status),
                  0);
        EXPECT_EQ(client->Start(), 0);
        return client;
    }

    // As a fixture member it outlives the clients local to a test body, whose callbacks write to
    // it.
    ClientRecorder recorder;
};

TEST_F(ClientTest, ThreeMediaSectionsGetSetupForTheFirstTwoThenPlay) {
    ScriptedRtspServer server(
        Answering(Sdp(std::string(kVideoSection) + kAudioSection + kDataSection)));
    auto client = OrvRtspClient::Create(server.Url("0"));
    ASSERT_TRUE(client);
    // Started at -1, a value the description does not contain, so a field that was not filled in
    // shows up.
    int32_t video = -1, audio = -1, v3 = -1, v4 = -1, v1 = -1, v2 = -1;
    recorder.OnStatus([&](int result) {
        if (result == 0) client->GetMediaInformation(&video, &audio, &v3, &v4, &v1, &v2);
    });
    client->Configure("", "", 1, &recorder, &ClientRecorder::Frame, &ClientRecorder::Status);
    ASSERT_EQ(client->Start(), 0);
    // Waits until the server has PLAY, so that Stop comes after both subsessions are set up and
    // there is a session to tear down.
    ASSERT_TRUE(server.WaitForRequests("PLAY", 1, kWaitMs));
    client->Stop();
    ASSERT_TRUE(server.WaitForRequests("TEARDOWN", 1, kWaitMs));  // sinks were closed

    std::vector<std::string> methods;
    std::vector<std::string> setupUrls;
    for (const RtspRequest& r : server.Requests()) {
        methods.push_back(r.method);
        if (r.method == "SETUP") setupUrls.push_back(r.url);
    }
    // There are three media sections but just two SETUP requests: the metadata section is passed
    // over, and PLAY does not wait for it.
    EXPECT_EQ(methods,
              (std::vector<std::string>{"DESCRIBE", "SETUP", "SETUP", "PLAY", "TEARDOWN"}));
    ASSERT_EQ(setupUrls.size(), 2u);
    EXPECT_EQ(setupUrls[0], server.Url("0/trackID=1"));
    EXPECT_EQ(setupUrls[1], server.Url("0/trackID=2"));
    EXPECT_EQ(recorder.Statuses(), std::vector<int>{0});
    EXPECT_EQ(video, 96);
    EXPECT_EQ(audio, 1);
    EXPECT_EQ(v3, 20);
    EXPECT_EQ(v4, 2048);
    EXPECT_EQ(v1, 1280);
    EXPECT_EQ(v2, 720);
    client->Close();
}

// UDP asked for, on a server that refuses it (461) or whose UDP never arrives (a link that
// drops it): the stream is set up again over interleaved TCP once, with no failure report, and
// its frames arrive. A server that refuses TCP too fails the attempt once.
TEST_F(ClientTest, UdpFallsBackToInterleavedTcpOnce) {
    struct Case {
        const char* name;
        bool refuseUdp;  // 461 to SETUP over UDP; else accepted, but no RTP is ever sent
        bool refuseTcp;  // 461 to interleaved SETUP as well
    };
    for (const Case& c : {Case{"461", true, false}, Case{"no rtp after play", false, false},
                          Case{"tcp refused too", true, true}}) {
        SCOPED_TRACE(c.name);
        ClientRecorder recorder;
        ScriptedRtspServer server([&](const RtspRequest& r) -> std::string {
            if (r.method == "DESCRIBE")
                return RtspReply(r, 200, "Content-Base: " + r.url + "/\r\n", Sdp(kVideoSection));
            if (r.method == "SETUP") {
                const std::string transport = r.Header("Transport");
                const bool tcp = transport.find("interleaved") != std::string::npos;
                if ((tcp && c.refuseTcp) || (!tcp && c.refuseUdp)) return RtspReply(r, 461);
                return RtspReply(r, 200,
                                 "Session: 4242;timeout=60\r\nTransport: " + transport +
                                     (tcp ? "" : ";server_port=9-10") + "\r\n");
            }
            return RtspReply(r, 200, "Session: 4242\r\n");
        });
        auto client = OrvRtspClient::Create(server.Url("0"));
        ASSERT_TRUE(client);
        client->Configure("", "", 0, &recorder, &ClientRecorder::Frame, &ClientRecorder::Status);
        ASSERT_EQ(client->Start(), 0);
        if (c.refuseTcp) {
            ASSERT_TRUE(recorder.WaitForStatuses(2, kWaitMs));
            EXPECT_EQ(recorder.Statuses(), (std::vector<int>{0, -1}));
            EXPECT_EQ(server.CountMethod("SETUP"), 2) << "one try over UDP, one over TCP";
            continue;
        }
        // Over UDP a PLAY comes before the switch; over TCP the last request is a PLAY again.
        const int plays = c.refuseUdp ? 1 : 2;
        ASSERT_TRUE(server.WaitFor(
            [&] {
                return server.CountMethod("PLAY") == plays &&
                       server.Requests().back().method == "PLAY";
            },
            kUdpFallbackWaitMs + kWaitMs));
        std::vector<std::string> transports;
        for (const RtspRequest& r : server.Requests())
            if (r.method == "SETUP") transports.push_back(r.Header("Transport"));
        ASSERT_EQ(transports.size(), 2u);
        EXPECT_NE(transports[0].find("client_port="), std::string::npos);
        EXPECT_NE(transports[1].find("interleaved="), std::string::npos);
        if (!c.refuseUdp) {
            // What was set up over UDP was torn down first, and the new SETUP named no session.
            EXPECT_EQ(server.CountMethod("TEARDOWN"), 1);
            for (const RtspRequest& r : server.Requests()) {
                if (r.method == "SETUP" &&
                    r.Header("Transport").find("interleaved") != std::string::npos) {
                    EXPECT_EQ(r.Header("Session"), "");
                }
            }
        }
        const auto nals = SendVideo(server, {});
        ASSERT_TRUE(recorder.WaitForFrames(
            [&](const std::vector<live_test::ReceivedFrame>& frames) {
                return frames.size() >= nals.size();
            },
            kWaitMs));
        EXPECT_EQ(recorder.Statuses(), std::vector<int>{0}) << "no failure for the switch";
        client->Stop();
    }
}

TEST_F(ClientTest, ServerThatNeverAnswersGivesOneFailureFromTheAnswerTimer) {
    // Must be set before the client starts; it makes the answer timer run out well within kWaitMs.
    platform::GlobalSettings().waitTime = 1;
    ScriptedRtspServer server([](const RtspRequest&) { return std::string(); });
    auto client = StartClient(server.Url("0"));
    ASSERT_TRUE(recorder.WaitForStatuses(1, kWaitMs));
    // The extra wait shows that the timer does not report again, and the count below that the
    // request is not repeated.
    EXPECT_FALSE(recorder.WaitForStatuses(2, 700));
    EXPECT_EQ(recorder.Statuses(), std::vector<int>{-1});
    EXPECT_EQ(server.CountMethod("DESCRIBE"), 1);
}

TEST_F(ClientTest, StopBeforeAnyAnswerSendsNoTeardown) {
    ScriptedRtspServer server([](const RtspRequest&) { return std::string(); });
    auto client = StartClient(server.Url("0"));
    // Makes sure that Stop falls between the request and its answer, not before the request was
    // sent.
    ASSERT_TRUE(server.WaitForRequests("DESCRIBE", 1, kWaitMs));
    EXPECT_EQ(client->Stop(), 0);
    // Stop alone leaves the connection open; the server sees it end only after this call.
    client->Close();  // closes the connection
    ASSERT_TRUE(server.WaitForClientClose(kWaitMs));
    EXPECT_EQ(server.CountMethod("TEARDOWN"), 0);
    EXPECT_EQ(server.Requests().size(), 1u);
    // A stop asked for by the owner is not a failure, so nothing is reported.
    EXPECT_TRUE(recorder.Statuses().empty());
}

TEST_F(ClientTest, DescriptionWithoutMediaGivesNoReportAndNoSetup) {
    // The first body is a valid description without an "m=" line, the second no description at
    // all. Both arrive with status 200, so the request itself succeeds and the client has nothing
    // to set up.
    for (const std::string& body : {Sdp(""), std::string("this is no description")}) {
        SCOPED_TRACE(body);
        ClientRecorder local;
        ScriptedRtspServer server(Answering(body));
        auto client = OrvRtspClient::Create(server.Url("0"));
        client->Configure("", "", 1, &local, &ClientRecorder::Frame, &ClientRecorder::Status);
        ASSERT_EQ(client->Start(), 0);
        ASSERT_TRUE(server.WaitForRequests("DESCRIBE", 1, kWaitMs));
        EXPECT_FALSE(local.WaitForStatuses(1, 300));  // the owner's stall watch takes over
        client->Stop();
        EXPECT_EQ(server.CountMethod("SETUP"), 0);
        EXPECT_EQ(server.CountMethod("PLAY"), 0);
        EXPECT_EQ(server.CountMethod("TEARDOWN"), 0);
    }
}

TEST_F(ClientTest, StopAndCloseAreSafeInAnyOrderAndTwice) {
    // No server is needed, because this client is closed without ever having been started.
    auto unused = OrvRtspClient::Create("rtsp://127.0.0.1:9/0");
    ASSERT_TRUE(unused);
    EXPECT_EQ(unused->Stop(), 0);  // never started
    EXPECT_EQ(unused->Stop(), 0);
    unused->Close();
    unused->Close();
    // Close is final: a later Start fails instead of opening the stream again.
    EXPECT_EQ(unused->Start(), -1);  // nothing left to start
    unused.reset();

    // PLAY stays unanswered, so nothing unread is left in the client's socket when the
    // destructor closes it right after TEARDOWN (unread data would make the close a reset,
    // which may discard the TEARDOWN at the server).
    auto answering = Answering(Sdp(kAudioSection));
    // The lambda refers to `answering`, which is declared first and so outlives the server that
    // calls it.
    ScriptedRtspServer server(
        [&](const RtspRequest& r) { return r.method == "PLAY" ? std::string() : answering(r); });
    auto client = StartClient(server.Url("0"));
    ASSERT_TRUE(server.WaitForRequests("PLAY", 1, kWaitMs));
    client.reset();  // the destructor stops (joins) and closes
    ASSERT_TRUE(server.WaitForRequests("TEARDOWN", 1, kWaitMs));
    EXPECT_TRUE(server.WaitForClientClose(kWaitMs));
    // Exactly one, although the destructor both stops and closes.
    EXPECT_EQ(server.CountMethod("TEARDOWN"), 1);
}

TEST_F(ClientTest, UnusableUrlFailsStart) {
    for (const char* url : {"http://127.0.0.1/0", "rtsp://", "rtsp://bad host:554/0"}) {
        SCOPED_TRACE(url);
        auto client = OrvRtspClient::Create(url);
        ASSERT_TRUE(client);
        client->Configure("", "", 1, &recorder, &ClientRecorder::Frame, &ClientRecorder::Status);
        EXPECT_EQ(client->Start(), -1);
        EXPECT_EQ(client->Stop(), 0);
    }
    EXPECT_TRUE(recorder.Statuses().empty());
}

TEST_F(ClientTest, DescriptionBeyondTheStackLimitIsAFailedRequest) {
    // A padding line is 40 bytes, so the loop ends after 25,000 lines at exactly 1,000,000 bytes.
    std::string padding;
    while (padding.size() < 1000000) padding += "a=x-padding:0123456789abcdef0123456789\r\n";
    // The padding is made of valid attribute lines in the video section, so size is the one thing
    // wrong with this description.
    ScriptedRtspServer server(Answering(Sdp(std::string(kVideoSection) + padding)));
    auto client = StartClient(server.Url("0"));
    ASSERT_TRUE(recorder.WaitForStatuses(1, kWaitMs));
    EXPECT_FALSE(recorder.WaitForStatuses(2, 300));
    client->Stop();
    EXPECT_EQ(recorder.Statuses(), std::vector<int>{-1});
    EXPECT_EQ(server.CountMethod("SETUP"), 0);
}

TEST_F(ClientTest, RefusedRequestsReportOneFailure) {
    struct Case {
        const char* name;
        int describeStatus;
        int failingSetup;  // 1 or 2: that SETUP answered 461
        int playStatus;
        std::vector<std::string> methods;
        // A 0 is reported once the description is accepted, before the SETUP answers come. A later
        // refusal therefore gives {0, -1}, a refused DESCRIBE just {-1}.
        std::vector<int> statuses;
    };
    const Case cases[] = {
        {"describe", 404, 0, 200, {"DESCRIBE"}, {-1}},
        // A failed SETUP is reported and the next subsession is still set up, then played.
        {"first setup", 200, 1, 200, {"DESCRIBE", "SETUP", "SETUP", "PLAY"}, {0, -1}},
        {"second setup", 200, 2, 200, {"DESCRIBE", "SETUP", "SETUP", "PLAY"}, {0, -1}},
        {"play", 200, 0, 454, {"DESCRIBE", "SETUP", "SETUP", "PLAY"}, {0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientRecorder local;
        // Rebuilt for each case, so the count of SETUP requests starts again and `failingSetup`
        // refers to this case's session.
        auto answering =
            Answering(Sdp(std::string(kVideoSection) + kAudioSection), 461, c.failingSetup);
        const int describeStatus = c.describeStatus;
        const int playStatus = c.playStatus;
        ScriptedRtspServer server([&](const RtspRequest& r) {
            if (r.method == "DESCRIBE" && describeStatus != 200)
                return RtspReply(r, describeStatus);
            if (r.method == "PLAY" && playStatus != 200) return RtspReply(r, playStatus);
            return answering(r);
        });
        auto client = OrvRtspClient::Create(server.Url("0"));
        client->Configure("", "", 1, &local, &ClientRecorder::Frame, &ClientRecorder::Status);
        ASSERT_EQ(client->Start(), 0);
        // Waits for the last request the case expects; for the refused description that is
        // DESCRIBE itself.
        ASSERT_TRUE(server.WaitForRequests(c.methods.back(), 1, kWaitMs));
        ASSERT_TRUE(local.WaitForStatuses(c.statuses.size(), kWaitMs));
        EXPECT_FALSE(local.WaitForStatuses(c.statuses.size() + 1, 200));
        client->Stop();
        std::vector<std::string> methods;
        for (const RtspRequest& r : server.Requests()) {
            // TEARDOWN is left out of the comparison, which then holds whether or not Stop sent
            // one.
            if (r.method != "TEARDOWN") methods.push_back(r.method);
        }
        EXPECT_EQ(methods, c.methods);
        EXPECT_EQ(local.Statuses(), c.statuses);
    }
}

TEST_F(ClientTest, RefusedConnectionReportsOneFailure) {
    // A port nobody listens on (held for the test, so nobody else takes it): the environment's
    // socket error and the failed DESCRIBE are one failed attempt.
    trelvik_test::RefusingPort refusing;
    ASSERT_TRUE(refusing.ok());
    // Start itself returns 0 here, as StartClient checks: the refusal is found later and arrives
    // as a status.
    auto client = StartClient("rtsp://127.0.0.1:" + std::to_string(refusing.port()) + "/0");
    ASSERT_TRUE(recorder.WaitForStatuses(1, kWaitMs));
    EXPECT_FALSE(recorder.WaitForStatuses(2, 300));
    EXPECT_EQ(recorder.Statuses(), std::vector<int>{-1});
    // The environment keeps the text of the socket error, which the status value -1 does not
    // carry.
    EXPECT_FALSE(client->Environment()->resultMessage().empty());
}

TEST_F(ClientTest, AudioOnlyStreamDeliversAudioFramesWithoutDescrambler) {
    const std::vector<uint8_t> key = {1, 2, 3, 4, 5, 6, 7, 8};
    // The description does carry a usable key, so it is the missing video subsession that must
    // keep the descrambler away.
    ScriptedRtspServer server(Answering(Sdp(kAudioSection, KeyLine(key))));
    auto client = StartClient(server.Url("0"));
    ASSERT_TRUE(server.WaitForRequests("PLAY", 1, kWaitMs));
    std::vector<std::vector<uint8_t>> sent;
    for (uint16_t seq = 100; seq < 110; ++seq) {
        std::vector<uint8_t> payload(160, static_cast<uint8_t>(seq));
        // The first byte looks like the header of an H.264 slice, yet the frame must still arrive
        // as audio.
        payload[0] = 0x41;
        sent.push_back(payload);
        // Audio is the only subsession here, so it gets channel 0.
        ASSERT_TRUE(server.Send(InterleavedFrame(0, RtpPacket(8, seq, 0xABCDEF01, payload))));
    }
    ASSERT_TRUE(
        recorder.WaitForFrames([&](const auto& f) { return f.size() >= sent.size(); }, kWaitMs));
    client->Stop();
    const auto frames = recorder.Frames();
    ASSERT_EQ(frames.size(), sent.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].kind, 1);
        EXPECT_EQ(frames[i].payloadType, 8);
        // A descrambler at work would have changed bytes 3 to 10 of each payload.
        EXPECT_EQ(frames[i].data, sent[i]);  // not descrambled: no video subsession
    }
}

TEST_F(ClientTest, VideoIsDescrambledWithTheDescriptionsKeyBeforeDepacketizing) {
    const std::vector<uint8_t> key = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    // A description of about 200 KB.
    std::string padding;
    while (padding.size() < 200000) padding += "a=x-padding:0123456789abcdef0123456789\r\n";
    struct Case {
        const char* name;
        std::string keyLine;
        std::string media;
        std::vector<uint8_t> scrambleKey;  // empty: the device sends the video as it is
    };
    // The last case checks two limits together: the oversized key value is ignored, while the
    // description of about 200 KB, unlike the one of 1,000,000 bytes in the test above, is still
    // accepted.
    const Case cases[] = {
        {"key", KeyLine(key), kVideoSection, key},
        {"no key line", "", kVideoSection, {}},
        // A "k=" value of 10,000 characters leaves the key empty: no descrambler.
        {"huge key value", "k=" + std::string(10000, 'Q') + "\r\n", kVideoSection + padding, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientRecorder local;
        ScriptedRtspServer server(Answering(Sdp(c.media, c.keyLine)));
        auto client = OrvRtspClient::Create(server.Url("0"));
        client->Configure("", "", 1, &local, &ClientRecorder::Frame, &ClientRecorder::Status);
        ASSERT_EQ(client->Start(), 0);
        // Packets must not be sent before PLAY has arrived, since the client only then has its
        // subsession set up to receive them.
        ASSERT_TRUE(server.WaitForRequests("PLAY", 1, kWaitMs));
        const auto nals = SendVideo(server, c.scrambleKey);
        ASSERT_TRUE(
            local.WaitForFrames([&](const auto& f) { return f.size() >= nals.size(); }, kWaitMs));
        client->Stop();
        EXPECT_EQ(local.Statuses(), std::vector<int>{0});
        const auto frames = local.Frames();
        ASSERT_EQ(frames.size(), nals.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].kind, 0);
            EXPECT_EQ(frames[i].payloadType, 96);
            // `nals` holds the units as they were before scrambling, so the same check serves the
            // cases with and without a key.
            EXPECT_EQ(frames[i].data, nals[i]) << i;
        }
    }
}

TEST_F(ClientTest, ConnectionClosedMidStreamEndsTheSinksAndReportsOnce) {
    ScriptedRtspServer server(Answering(Sdp(kAudioSection)));
    auto client = StartClient(server.Url("0"));
    ASSERT_TRUE(server.WaitForRequests("PLAY", 1, kWaitMs));
    for (uint16_t seq = 0; seq < 5; ++seq) {
        ASSERT_TRUE(
            server.Send(InterleavedFrame(0, RtpPacket(8, seq, 77, std::vector<uint8_t>(80, 2)))));
    }
    // The five packets are already written to the connection, so the client can read them before
    // it meets the end of the stream.
    server.CloseConnection();
    ASSERT_TRUE(server.WaitForClientClose(kWaitMs));
    ASSERT_TRUE(recorder.WaitForStatuses(2, kWaitMs));
    EXPECT_FALSE(recorder.WaitForStatuses(3, 300));
    client->Stop();
    // The 0 comes from the description and the -1 from the lost connection, which is noticed in
    // more than one place but reported once.
    EXPECT_EQ(recorder.Statuses(), (std::vector<int>{0, -1}));  // the socket error, once
    EXPECT_EQ(recorder.Frames().size(), 5u);
    EXPECT_FALSE(client->Environment()->resultMessage().empty());
    // The end handler closed the sink, so stop had nothing to tear down (a TEARDOWN would have
    // come on a new connection).
    client->Close();
    EXPECT_FALSE(server.WaitForRequests("TEARDOWN", 1, 200));
}

TEST_F(ClientTest, StopWhileFramesFlowJoinsTheLoop) {
    ScriptedRtspServer server(Answering(Sdp(kAudioSection)));
    auto client = StartClient(server.Url("0"));
    ASSERT_TRUE(server.WaitForRequests("PLAY", 1, kWaitMs));
    // Sent as one block of 200 * (4 + 12 + 160) = 35,200 bytes, so there can still be unread
    // frames when Stop is called.
    std::string burst;
    for (uint16_t seq = 0; seq < 200; ++seq) {
        burst += InterleavedFrame(0, RtpPacket(8, seq, 9, std::vector<uint8_t>(160, 1)));
    }
    ASSERT_TRUE(server.Send(burst));
    // One frame is enough to go on, which puts Stop in the middle of the delivery.
    ASSERT_TRUE(recorder.WaitForFrames([](const auto& f) { return !f.empty(); }, kWaitMs));
    client->Stop();
    // The count may be below 200, as Stop does not wait for the rest of the burst; what matters is
    // that it no longer grows.
    const std::size_t afterStop = recorder.Frames().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder.Frames().size(), afterStop);  // nothing runs after Stop returned
    client->Close();
}

}  // namespace
