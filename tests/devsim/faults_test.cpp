// Every RTSP and HTTP fault of the simulator, switched on a running device.
#include <cerrno>
#include <chrono>

#include "fixture.h"
#include "http_support.h"

namespace devsim_test {
namespace {

using devsim::CloseMode;
using devsim::Faults;
using devsim::LengthLie;
using devsim::RefuseMode;
using Ms = std::chrono::milliseconds;

devsim::DeviceConfig faultConfig() {
    auto c = testConfig();
    c.rtspAuth = devsim::AuthMode::None;
    c.streamKeyEnabled = false;
    return c;
}

// SETUP (video only, interleaved 0-1) and PLAY of stream 1.
bool playVideo(RtspClient& client, const std::string& base) {
    return client.request("SETUP", base + "trackID=0",
                          "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
                   .status == 200 &&
           client.request("PLAY", base).status == 200;
}

bool isMarker(const Frame& f) { return f.channel == 0 && f.data.size() > 1 && (f.data[1] & 0x80); }

TEST(Faults, RefuseClosesTheListenerOrEveryConnectionAndCanBeLifted) {
    auto device = startDevice(faultConfig());
    for (bool rtsp : {true, false}) {
        SCOPED_TRACE(rtsp ? "rtsp" : "http");
        const uint16_t port = rtsp ? device->rtspPort() : device->httpPort();
        Faults f;
        (rtsp ? f.rtsp : f.http).refuse = RefuseMode::CloseListener;
        device->setFaults(f);
        EXPECT_EQ(tryConnect(port), ECONNREFUSED);
        EXPECT_EQ(tryBind(port), EADDRINUSE) << "the port stays the device's while refused";
        (rtsp ? f.rtsp : f.http).refuse = RefuseMode::CloseOnAccept;
        device->setFaults(f);
        Conn c(port);
        ASSERT_TRUE(c.ok());
        EXPECT_TRUE(c.waitClosed(1000));
        EXPECT_TRUE(c.buffer().empty());
        device->setFaults(Faults{});
        EXPECT_EQ(tryConnect(port), 0);
    }
    RtspClient client(device->rtspPort(), "", "");
    EXPECT_EQ(client.request("OPTIONS", device->rtspUrl(0)).status, 200);
    EXPECT_EQ(httpGet(device->httpPort(), "/ini.htm").status, 200);
}

TEST(Faults, RefuseAtStartHoldsThePortUntilLifted) {
    auto config = faultConfig();
    config.faults.rtsp.refuse = RefuseMode::CloseListener;
    auto device = startDevice(config);
    ASSERT_NE(device->rtspPort(), 0);
    EXPECT_EQ(tryConnect(device->rtspPort()), ECONNREFUSED);
    EXPECT_EQ(tryBind(device->rtspPort()), EADDRINUSE);
    device->setFaults(Faults{});  // lifted: the held port starts listening
    EXPECT_EQ(tryConnect(device->rtspPort()), 0);
}

TEST(Faults, NeverAnswerKeepsTheConnectionOpenAndSilent) {
    auto config = faultConfig();
    config.faults.rtsp.neverAnswer = true;
    config.faults.http.neverAnswer = true;
    auto device = startDevice(config);
    Conn rtsp(device->rtspPort());
    ASSERT_TRUE(rtsp.send("OPTIONS " + device->rtspUrl(0) + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    EXPECT_FALSE(rtsp.readSome(400));
    EXPECT_FALSE(rtsp.eof());
    const HttpAnswer a =
        httpGet(device->httpPort(), "/ini.htm", basicAuthorization("admin", "admin123"), 400);
    EXPECT_TRUE(a.raw.empty());
    EXPECT_FALSE(a.closed);
    // Lifted: the next request on the same connection is answered.
    device->setFaults(Faults{});
    ASSERT_TRUE(rtsp.send("OPTIONS " + device->rtspUrl(0) + " RTSP/1.0\r\nCSeq: 2\r\n\r\n"));
    Reply r;
    ASSERT_TRUE(readReply(rtsp, &r, 2000));
    EXPECT_EQ(r.header("cseq"), "2");
}

TEST(Faults, ErrorStatusForDescribeSetupOrPlay) {
    auto device = startDevice(faultConfig());
    struct Case {
        int Faults::*field;
        int status;
        const char* failing;
    };
    const Case cases[] = {{&Faults::describeStatus, 404, "DESCRIBE"},
                          {&Faults::setupStatus, 500, "SETUP"},
                          {&Faults::playStatus, 503, "PLAY"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        Faults f;
        f.*(c.field) = c.status;
        device->setFaults(f);
        RtspClient client(device->rtspPort(), "", "");
        const std::string base = device->rtspUrl(1) + "/";
        const int d = client.request("DESCRIBE", device->rtspUrl(1)).status;
        const int s = client
                          .request("SETUP", base + "trackID=0",
                                   "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
                          .status;
        const int p = client.request("PLAY", base).status;
        EXPECT_EQ(d, std::string(c.failing) == "DESCRIBE" ? c.status : 200);
        EXPECT_EQ(s, std::string(c.failing) == "SETUP" ? c.status : 200);
        if (std::string(c.failing) == "PLAY") {
            EXPECT_EQ(p, c.status);
        }
    }
}

TEST(Faults, StallAfterFramesThenResumeWhenLifted) {
    auto config = faultConfig();
    config.faults.stallAfterFrames = 4;
    auto device = startDevice(config);
    RtspClient client(device->rtspPort(), "", "");
    const std::string base = device->rtspUrl(1) + "/";
    ASSERT_TRUE(playVideo(client, base));
    int frames = 0;
    for (const Frame& f : client.frames) frames += isMarker(f);
    Frame f;
    while (readFrame(client.conn(), &f, 500)) frames += isMarker(f);
    EXPECT_EQ(frames, 4);
    EXPECT_FALSE(client.conn().eof());
    client.frames.clear();
    EXPECT_EQ(client.request("GET_PARAMETER", base).status, 200);  // still answering
    device->setFaults(Faults{});
    int video = 0;
    for (int i = 0; i < 10 && video == 0 && readFrame(client.conn(), &f, 1000); ++i) {
        video += f.channel == 0;  // a sender report may come first
    }
    EXPECT_EQ(video, 1);
}

TEST(Faults, CloseOrResetMidStream) {
    for (CloseMode mode : {CloseMode::Close, CloseMode::Reset}) {
        SCOPED_TRACE(mode == CloseMode::Close ? "close" : "reset");
        auto config = faultConfig();
        config.faults.closeAfterFrames = 3;
        config.faults.closeMode = mode;
        auto device = startDevice(config);
        RtspClient client(device->rtspPort(), "", "");
        ASSERT_TRUE(playVideo(client, device->rtspUrl(1) + "/"));
        int frames = 0;
        for (const Frame& f : client.frames) frames += isMarker(f);
        Frame f;
        while (readFrame(client.conn(), &f, 2000)) frames += isMarker(f);
        EXPECT_TRUE(client.conn().eof());
        EXPECT_EQ(client.conn().reset(), mode == CloseMode::Reset);
        if (mode == CloseMode::Close) {
            EXPECT_EQ(frames, 3);
        }
    }
}

TEST(Faults, GarbageBetweenInterleavedFrames) {
    auto config = faultConfig();
    config.faults.garbageBetweenFrames = true;
    auto device = startDevice(config);
    RtspClient client(device->rtspPort(), "", "");
    const std::string base = device->rtspUrl(1) + "/";
    ASSERT_EQ(client
                  .request("SETUP", base + "trackID=0",
                           "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
                  .status,
              200);
    Conn& c = client.conn();
    ASSERT_TRUE(
        c.send("PLAY " + base + " RTSP/1.0\r\nCSeq: 9\r\nSession: " + client.session + "\r\n\r\n"));
    // Resynchronise on '$' as a receiver must: the stray bytes never hold one.
    std::size_t strays = 0, frames = 0;
    while (frames < 20 && c.readSome(2000)) {
        std::string& b = c.buffer();
        for (;;) {
            if (b.rfind("RTSP/1.0", 0) == 0) {
                const std::size_t end = b.find("\r\n\r\n");
                if (end == std::string::npos) break;
                b.erase(0, end + 4);
                continue;
            }
            const std::size_t dollar = b.find('$');
            if (dollar == std::string::npos) {
                strays += b.size();
                b.clear();
                break;
            }
            strays += dollar;
            b.erase(0, dollar);
            if (b.size() < 4) break;
            const std::size_t len = (static_cast<uint8_t>(b[2]) << 8) | static_cast<uint8_t>(b[3]);
            if (b.size() < 4 + len) break;
            EXPECT_EQ(static_cast<uint8_t>(b[4]) >> 6, 2);  // an RTP/RTCP header follows
            b.erase(0, 4 + len);
            ++frames;
        }
    }
    EXPECT_GE(frames, 20u);
    EXPECT_GE(strays, frames - 1);  // at least one stray byte after each frame
}

TEST(Faults, SsrcChangesOnceAfterFrames) {
    auto config = faultConfig();
    config.faults.ssrcChangeAfterFrames = 3;
    auto device = startDevice(config);
    RtspClient client(device->rtspPort(), "", "");
    ASSERT_TRUE(playVideo(client, device->rtspUrl(1) + "/"));
    std::vector<Frame> frames = client.frames;
    int markers = 0;
    for (const Frame& f : frames) markers += isMarker(f);
    Frame f;
    while (markers < 6 && readFrame(client.conn(), &f, 2000)) {
        markers += isMarker(f);
        frames.push_back(f);
    }
    std::vector<uint32_t> ssrcs;
    int frame = 0;
    for (const Frame& x : frames) {
        if (x.channel != 0) continue;
        Rtp r;
        ASSERT_TRUE(parseRtp(x.data, &r));
        if (ssrcs.empty() || ssrcs.back() != r.ssrc) {
            ssrcs.push_back(r.ssrc);
            if (ssrcs.size() == 2) {
                EXPECT_EQ(frame, 3);
            }
        }
        frame += r.marker;
    }
    EXPECT_EQ(ssrcs.size(), 2u);
}

TEST(Faults, InterleavedLengthLargerThanThePacketOrHuge) {
    for (LengthLie lie : {LengthLie::Longer, LengthLie::Huge}) {
        SCOPED_TRACE(lie == LengthLie::Longer ? "longer" : "huge");
        auto config = faultConfig();
        config.faults.interleavedLength = lie;
        config.faults.interleavedLieAtFrame = 2;
        auto device = startDevice(config);
        RtspClient client(device->rtspPort(), "", "");
        ASSERT_TRUE(playVideo(client, device->rtspUrl(1) + "/"));
        // Frames before the lie parse normally; collect the raw rest.
        int markers = 0;
        uint16_t lastSeq = 0;
        auto note = [&](const Frame& f) {
            markers += isMarker(f);
            Rtp r;
            if (f.channel == 0 && parseRtp(f.data, &r)) lastSeq = r.seq;
        };
        for (const Frame& f : client.frames) note(f);
        Frame f;
        while (markers < 2 && readFrame(client.conn(), &f, 2000)) note(f);
        ASSERT_EQ(markers, 2);
        Conn& c = client.conn();
        while (c.buffer().size() < 4 && c.readSome(2000)) {
        }
        std::string& b = c.buffer();
        ASSERT_GE(b.size(), 4u);
        ASSERT_EQ(b[0], '$');
        const std::size_t announced =
            (static_cast<uint8_t>(b[2]) << 8) | static_cast<uint8_t>(b[3]);
        if (lie == LengthLie::Huge) {
            EXPECT_EQ(announced, 65535u);
        }
        while (b.size() < 4 + announced + 16 && c.readSome(500)) {
        }
        // The true packet ends before the announced length: the next packet's frame header
        // (channel 0, the following sequence number) starts there.
        const uint16_t nextSeq = static_cast<uint16_t>(lastSeq + 2);
        std::size_t next = std::string::npos;
        for (std::size_t p = 4; p + 8 <= b.size() && p < 4 + announced; ++p) {
            if (b[p] == '$' && b[p + 1] == 0 &&
                ((static_cast<uint8_t>(b[p + 6]) << 8) | static_cast<uint8_t>(b[p + 7])) ==
                    nextSeq) {
                next = p;
                break;
            }
        }
        ASSERT_NE(next, std::string::npos);
        const std::size_t real = next - 4;
        EXPECT_LT(real, announced);
        if (lie == LengthLie::Longer) {
            EXPECT_EQ(announced, real + 100);
        }
    }
}

TEST(Faults, DescribeContentLengthLargerThanTheBodyOrHuge) {
    auto device = startDevice(faultConfig());
    for (LengthLie lie : {LengthLie::Longer, LengthLie::Huge}) {
        Faults f;
        f.describeContentLength = lie;
        device->setFaults(f);
        Conn c(device->rtspPort());
        ASSERT_TRUE(c.send("DESCRIBE " + device->rtspUrl(0) + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
        while (c.readSome(300)) {
        }
        const std::string& raw = c.buffer();
        const std::size_t end = raw.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        const std::size_t cl = raw.find("Content-Length: ");
        ASSERT_LT(cl, end);
        const unsigned long long announced = std::stoull(raw.substr(cl + 16));
        const std::size_t body = raw.size() - end - 4;
        EXPECT_GT(body, 0u);
        if (lie == LengthLie::Longer) {
            EXPECT_EQ(announced, body + 100);
        }
        if (lie == LengthLie::Huge) {
            EXPECT_EQ(announced, 4294967296ULL);
        }
        EXPECT_FALSE(c.eof());
    }
}

TEST(Faults, TrickleSendsRepliesByteByByte) {
    auto config = faultConfig();
    config.faults.rtsp.trickleDelayMs = 2;
    config.faults.http.trickleDelayMs = 2;
    auto device = startDevice(config);
    Conn c(device->rtspPort());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.send("OPTIONS " + device->rtspUrl(0) + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    int reads = 0;
    while (c.buffer().find("\r\n\r\n") == std::string::npos && c.readSome(1000)) ++reads;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(c.buffer().find("Public:"), std::string::npos);
    EXPECT_GT(reads, 10);
    EXPECT_GE(took, Ms(2 * 50));
    const HttpAnswer a = httpGet(device->httpPort(), "/vb.htm?getalarmstatus");
    EXPECT_EQ(a.body, "getalarmstatus=0\n");
}

TEST(Faults, HttpKeepsTheConnectionOpenAfterAnswering) {
    auto config = faultConfig();
    config.faults.httpKeepOpen = true;
    auto device = startDevice(config);
    Conn c(device->httpPort());
    const std::string req =
        httpRequestText("/vb.htm?getalarmstatus", basicAuthorization("admin", "admin123"));
    ASSERT_TRUE(c.send(req));
    while (c.buffer().find("getalarmstatus=0\n") == std::string::npos && c.readSome(1000)) {
    }
    EXPECT_NE(c.buffer().find("HTTP/1.1 200 OK"), std::string::npos);
    EXPECT_FALSE(c.readSome(400));
    EXPECT_FALSE(c.eof());
    c.buffer().clear();
    device->setAlarm(true);
    ASSERT_TRUE(c.send(req));
    while (c.buffer().find("getalarmstatus=2\n") == std::string::npos && c.readSome(1000)) {
    }
    EXPECT_NE(c.buffer().find("getalarmstatus=2\n"), std::string::npos);
}

TEST(Faults, HttpContentLengthLargerThanTheBodyOrHuge) {
    auto device = startDevice(faultConfig());
    for (LengthLie lie : {LengthLie::Longer, LengthLie::Huge}) {
        Faults f;
        f.httpContentLength = lie;
        device->setFaults(f);
        const HttpAnswer a = httpGet(device->httpPort(), "/ini.htm");
        ASSERT_EQ(a.status, 200);
        EXPECT_TRUE(a.closed);
        const std::size_t cl = a.raw.find("Content-Length: ");
        ASSERT_NE(cl, std::string::npos);
        const unsigned long long announced = std::stoull(a.raw.substr(cl + 16));
        if (lie == LengthLie::Longer) {
            EXPECT_EQ(announced, a.body.size() + 100);
        }
        if (lie == LengthLie::Huge) {
            EXPECT_EQ(announced, 4294967296ULL);
        }
    }
}

}  // namespace
}  // namespace devsim_test
