// Our RTSP client against a real peer: GStreamer's RTSP server (tests/peers/gst_rtsp_server.py)
// serving the MP4 test clips, H.264 and H.265 over TCP interleaved and UDP, with and without
// authentication. The NAL units received must equal the clip's own (demuxed from the same MP4 by
// ffmpeg), in order, none lost on loopback; the AAC frames must equal the clip's audio.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "rtsp/rtsp_client.h"
#include "support/child_process.h"
#include "support/clip_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kClipDir = TRELVIK_CLIP_DIR;
const std::string kScript = TRELVIK_PEER_SCRIPT;
// The first two seconds: two key frames with their parameter sets and the P-frames between.
constexpr size_t kVideoUnitsCompared = 50 * 2;

class Sink : public rtsp::MediaSink {
  public:
    Sink(rtsp::Environment& env, std::vector<Bytes>* frames)
        : rtsp::MediaSink(env), buffer_(2048000), frames_(frames) {}

  protected:
    bool continuePlaying() override {
        if (source() == nullptr) return false;
        source()->getNextFrame(
            buffer_.data(), static_cast<unsigned>(buffer_.size()),
            [this](unsigned size, unsigned, rtsp::PresentationTime, unsigned) {
                frames_->emplace_back(buffer_.begin(), buffer_.begin() + size);
                continuePlaying();
            },
            [this] { onSourceClosure(); });
        return true;
    }

  private:
    Bytes buffer_;
    std::vector<Bytes>* frames_;
};

struct Received {
    int describe = 999, play = 999;
    std::vector<int> setups;
    std::vector<Bytes> video, audio;
    std::string videoCodec;
    uint64_t lost = 0, dropped = 0;
};

// DESCRIBE, SETUP of each subsession (one after the other), PLAY, then frames until
// `videoUnits` video units came or maxMs passed; TEARDOWN at the end.
Received Receive(const std::string& url, const rtsp::Authenticator* auth, bool tcp,
                 size_t videoUnits, int maxMs) {
    Received r;
    rtsp::EventLoop loop;
    rtsp::Environment env(loop);
    rtsp::ClientOptions options;
    options.udpBindAddress = "127.0.0.1";
    rtsp::RtspClient client(env, url, options);
    std::unique_ptr<rtsp::MediaSession> session;
    bool described = false, played = false, failed = false;
    std::function<void(size_t)> setUpNext = [&](size_t i) {
        if (i >= session->subsessions().size()) {
            client.sendPlay(*session, [&](int code, std::string) {
                r.play = code;
                played = true;
            });
            return;
        }
        rtsp::MediaSubsession* sub = session->subsessions()[i].get();
        if (!sub->initiate()) return setUpNext(i + 1);
        client.sendSetup(
            *sub,
            [&, sub, i](int code, std::string) {
                r.setups.push_back(code);
                if (code == 0) {
                    bool video = sub->mediumName() == "video";
                    if (video) r.videoCodec = sub->codecName();
                    sub->setSink(std::make_unique<Sink>(env, video ? &r.video : &r.audio));
                    sub->sink()->startPlaying(*sub->readSource(), [] {});
                }
                setUpNext(i + 1);
            },
            tcp);
    };
    client.sendDescribe(
        [&](int code, std::string sdp) {
            r.describe = code;
            described = true;
            if (code != 0) return;
            session = rtsp::MediaSession::createNew(env, sdp);
            if (session == nullptr || !session->hasSubsessions()) {
                failed = true;
                return;
            }
            setUpNext(0);
        },
        auth);
    uint64_t end = platform::MonotonicMs() + static_cast<uint64_t>(maxMs);
    while (platform::MonotonicMs() < end && !failed && (!described || r.describe == 0) &&
           (!played || r.play == 0) && r.video.size() < videoUnits)
        loop.runOnce(20);
    if (session != nullptr) {
        for (const auto& sub : session->subsessions())
            if (sub->rtpSource() != nullptr && sub->mediumName() == "video") {
                r.lost = sub->rtpSource()->stats().packetsLost;
                r.dropped = sub->rtpSource()->framesDropped();
            }
        client.sendTeardown(*session);
    }
    return r;
}

// The mp4toannexb filter puts the MP4's stored parameter sets (and SEI) before key frames even
// when the samples carry them in-band (x265 with repeat-headers): a run of header units repeated
// right after itself is that insertion, not part of the stream, and is dropped once.
void DropInsertedHeaders(std::vector<Bytes>* units, bool h265) {
    auto header = [h265](const Bytes& u) {
        if (u.empty()) return false;
        int type = h265 ? (u[0] >> 1) & 0x3F : u[0] & 0x1F;
        return h265 ? (type >= 32 && type <= 40) : (type >= 6 && type <= 8);
    };
    std::vector<Bytes>& v = *units;
    for (size_t i = 0; i < v.size(); ++i) {
        for (size_t run = 8; run >= 1; --run) {
            if (i + 2 * run > v.size()) continue;
            bool repeated = true;
            for (size_t k = 0; k < run && repeated; ++k)
                repeated = header(v[i + k]) && v[i + k] == v[i + run + k];
            if (repeated) {
                v.erase(v.begin() + static_cast<long>(i), v.begin() + static_cast<long>(i + run));
                break;
            }
        }
    }
}

bool HaveTools() {
    return access("/usr/bin/python3", X_OK) == 0 && access("/usr/bin/ffmpeg", X_OK) == 0;
}

struct PeerCase {
    const char* codec;  // "h264" or "h265"
    bool tcp;
    const char* auth;  // "none", "basic", "digest"
};

void PrintTo(const PeerCase& c, std::ostream* os) {
    *os << c.codec << (c.tcp ? " over TCP, " : " over UDP, ") << c.auth;
}

std::string Name(const testing::TestParamInfo<PeerCase>& info) {
    return std::string(info.param.codec) + (info.param.tcp ? "_tcp_" : "_udp_") + info.param.auth;
}

// The port of a started GStreamer server: the number on the first line it prints; 0 when it
// printed none within kServerStartMs.
constexpr int kServerStartMs = 10000;
uint16_t ServerPort(trelvik_test::ChildProcess& server) {
    std::string line;
    if (!server.ReadLine(kServerStartMs, &line)) return 0;
    const long port = std::strtol(line.c_str(), nullptr, 10);
    return port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 0;
}

class GstPeer : public testing::TestWithParam<PeerCase> {};

TEST_P(GstPeer, ReceivesTheClipsNalUnitsInOrder) {
    if (!HaveTools()) GTEST_SKIP() << "needs /usr/bin/python3 with gi and ffmpeg";
    const PeerCase& c = GetParam();
    std::string clip = kClipDir + "/" + c.codec + "_640x360_aac.mp4";
    std::string codec = c.codec;
    trelvik_test::ChildProcess server({kScript, clip, codec, c.auth, "admin", "s3cret"});
    const uint16_t port = ServerPort(server);
    ASSERT_NE(port, 0) << "the GStreamer server did not start";

    std::vector<Bytes> reference = trelvik_test::SplitAnnexB(trelvik_test::CommandOutput(
        "ffmpeg -v error -i '" + clip + "' -map 0:v:0 -c copy -bsf:v " +
        (codec == "h264" ? "h264_mp4toannexb -f h264" : "hevc_mp4toannexb -f hevc") + " -"));
    Bytes audioReference = trelvik_test::CommandOutput("ffmpeg -v error -i '" + clip +
                                                       "' -map 0:a:0 -c copy -f data -");
    DropInsertedHeaders(&reference, codec == "h265");
    ASSERT_GT(reference.size(), kVideoUnitsCompared);

    std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/clip";
    rtsp::Authenticator auth("admin", "s3cret");
    Received r = Receive(url, std::string(c.auth) == "none" ? nullptr : &auth, c.tcp,
                         kVideoUnitsCompared, 8000);
    ASSERT_EQ(r.describe, 0);
    EXPECT_EQ(r.setups, (std::vector<int>{0, 0}));
    ASSERT_EQ(r.play, 0);
    EXPECT_EQ(r.videoCodec, codec == "h264" ? "H264" : "H265");
    ASSERT_GE(r.video.size(), kVideoUnitsCompared);
    EXPECT_EQ(r.lost, 0u);
    EXPECT_EQ(r.dropped, 0u);
    for (size_t i = 0; i < kVideoUnitsCompared; ++i) {
        ASSERT_EQ(r.video[i], reference[i])
            << "NAL unit " << i << " of type " << int(r.video[i].empty() ? -1 : r.video[i][0]);
    }
    // Audio: the frames, joined, stand in the clip's AAC stream unchanged. The server leaves out
    // the encoder's priming frame (negative time), so they start at the first frame at time 0.
    ASSERT_FALSE(r.audio.empty());
    Bytes joined;
    for (const Bytes& a : r.audio) joined.insert(joined.end(), a.begin(), a.end());
    ASSERT_LE(joined.size(), audioReference.size());
    auto limit = audioReference.begin() +
                 static_cast<long>(std::min<size_t>(audioReference.size(), joined.size() + 4096));
    EXPECT_NE(std::search(audioReference.begin(), limit, joined.begin(), joined.end()), limit)
        << r.audio.size() << " audio frames of " << joined.size() << " bytes not in the clip";
}

// The clip's video units as the peer sends them (the MP4 demuxed to Annex B by ffmpeg).
std::vector<Bytes> ReferenceUnits(const std::string& clip, const std::string& codec) {
    std::vector<Bytes> reference = trelvik_test::SplitAnnexB(trelvik_test::CommandOutput(
        "ffmpeg -v error -i '" + clip + "' -map 0:v:0 -c copy -bsf:v " +
        (codec == "h264" ? "h264_mp4toannexb -f h264" : "hevc_mp4toannexb -f hevc") + " -"));
    DropInsertedHeaders(&reference, codec == "h265");
    return reference;
}

// The server on "::1": RTSP, RTP and RTCP over IPv6, interleaved and over UDP port pairs.
TEST(GstPeerIpv6, BracketedAddressCarriesTheSessionOverTcpAndUdp) {
    if (!HaveTools()) GTEST_SKIP() << "needs /usr/bin/python3 with gi and ffmpeg";
    const std::string clip = kClipDir + "/h264_640x360_aac.mp4";
    const std::vector<Bytes> reference = ReferenceUnits(clip, "h264");
    ASSERT_GT(reference.size(), kVideoUnitsCompared);
    for (bool tcp : {true, false}) {
        SCOPED_TRACE(tcp ? "tcp" : "udp");
        trelvik_test::ChildProcess server(
            {kScript, clip, "h264", "digest", "admin", "s3cret", "--address", "::1"});
        const uint16_t port = ServerPort(server);
        ASSERT_NE(port, 0) << "the GStreamer server did not start on ::1";
        rtsp::Authenticator auth("admin", "s3cret");
        Received r = Receive("rtsp://[::1]:" + std::to_string(port) + "/clip", &auth, tcp,
                             kVideoUnitsCompared, 8000);
        ASSERT_EQ(r.describe, 0);
        EXPECT_EQ(r.setups, (std::vector<int>{0, 0}));
        ASSERT_EQ(r.play, 0);
        ASSERT_GE(r.video.size(), kVideoUnitsCompared);
        EXPECT_EQ(r.lost, 0u);
        for (size_t i = 0; i < kVideoUnitsCompared; ++i) ASSERT_EQ(r.video[i], reference[i]) << i;
        EXPECT_FALSE(r.audio.empty());
    }
}

TEST(GstPeerAuth, WrongPasswordIsRefusedAfterOneRetry) {
    if (!HaveTools()) GTEST_SKIP() << "needs /usr/bin/python3 with gi and ffmpeg";
    trelvik_test::ChildProcess server(
        {kScript, kClipDir + "/h264_640x360_aac.mp4", "h264", "digest", "admin", "s3cret"});
    const uint16_t port = ServerPort(server);
    ASSERT_NE(port, 0);
    rtsp::Authenticator wrong("admin", "guess");
    Received r =
        Receive("rtsp://127.0.0.1:" + std::to_string(port) + "/clip", &wrong, true, 1, 3000);
    EXPECT_EQ(r.describe, 401);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, GstPeer,
    testing::Values(PeerCase{"h264", true, "none"}, PeerCase{"h264", false, "none"},
                    PeerCase{"h264", true, "digest"}, PeerCase{"h264", false, "digest"},
                    PeerCase{"h264", true, "basic"}, PeerCase{"h265", true, "none"},
                    PeerCase{"h265", false, "none"}, PeerCase{"h265", true, "digest"},
                    PeerCase{"h265", false, "digest"}),
    Name);

}  // namespace
