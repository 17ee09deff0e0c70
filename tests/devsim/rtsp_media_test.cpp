// The simulator's RTP media: packetization, scrambling, pacing counters, audio, RTCP, over
// interleaved TCP and over UDP. Payloads are compared byte for byte with the clips.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fixture.h"

namespace devsim_test {
namespace {

using devsim::AuthMode;

struct VideoRun {
    std::vector<Rtp> packets;
    int frames = 0;
};

// Plays `selector` over TCP (video on 0-1, audio on 2-3) and collects `frames` video frames;
// audio packets and RTCP go to the other vectors.
struct TcpPlay {
    // The whole handshake runs here, so a test starts with a stream that is already playing. The
    // checks are EXPECT because a fatal gtest assertion cannot be used in a constructor; after a
    // failed step the remaining requests are still sent. Without audio the second SETUP is left
    // out and channels 2 and 3 stay unused.
    explicit TcpPlay(devsim::Device& d, int selector, bool audio = true)
        : client(d.rtspPort(), "admin", "admin123"), base(d.rtspUrl(selector) + "/") {
        EXPECT_EQ(client.request("DESCRIBE", d.rtspUrl(selector)).status, 200);
        setup = client.request("SETUP", base + "trackID=0",
                               "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
        EXPECT_EQ(setup.status, 200);
        if (audio) {
            EXPECT_EQ(client
                          .request("SETUP", base + "trackID=1",
                                   "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n")
                          .status,
                      200);
        }
        play = client.request("PLAY", base);
        EXPECT_EQ(play.status, 200);
        // Frames that reached the client while it waited for a reply come before anything collect
        // reads. They are sorted first, since losing or reordering them would break the checks
        // that count from the first sequence number in RTP-Info.
        for (Frame& f : client.frames) sort(std::move(f));
        client.frames.clear();
    }
    // Channel numbers follow the SETUP requests: even for RTP, odd for RTCP. A frame matches at
    // most one test, so its data is moved at most once; a frame on another channel is dropped.
    void sort(Frame f) {
        if (f.channel == 0) video.push_back(std::move(f.data));
        if (f.channel == 1) videoRtcp.push_back(std::move(f.data));
        if (f.channel == 2) audio.push_back(std::move(f.data));
        if (f.channel == 3) audioRtcp.push_back(std::move(f.data));
    }
    // Reads until `frames` video frames (marker bits) are held.
    bool collect(int frames, int maxAudio = 0) {
        // Counts from the start of the vector on each call, so packets sorted in by the
        // constructor or an earlier collect are included. The marker is the top bit of the second
        // RTP byte; the size test keeps p[1] in range.
        auto count = [&] {
            int n = 0;
            for (const auto& p : video) n += p.size() > 1 && (p[1] & 0x80) ? 1 : 0;
            return n;
        };
        // Both numbers are lower limits: reading goes on until there are enough video frames and
        // at least maxAudio audio packets. Either can be exceeded, because the two tracks share
        // one connection.
        while (count() < frames || static_cast<int>(audio.size()) < maxAudio) {
            Frame f;
            // What was read before a failure stays in the vectors, so a test can tell from false
            // alone that the run is too short.
            if (!readFrame(client.conn(), &f, 2000)) return false;
            sort(std::move(f));
        }
        return true;
    }
    RtspClient client;
    std::string base;
    Reply setup, play;
    std::vector<std::vector<uint8_t>> video, videoRtcp, audio, audioRtcp;
};

// The search for the key begins at the wanted track, so values of an earlier track are passed
// over. In "trackID=0;seq=17;rtptime=900" the key "seq" gives 17, because stoul stops at the
// semicolon. Both the track and the key must be present.
uint32_t rtpInfoValue(const std::string& info, const std::string& track, const std::string& key) {
    const std::size_t t = info.find("trackID=" + track);
    const std::size_t p = info.find(key + "=", t);
    return static_cast<uint32_t>(std::stoul(info.substr(p + key.size() + 1)));
}

// Feeds the same packets to two depacketizers, one with the payloads as received and one after
// descrambling, then looks for the resulting NAL units in the clip. Packets must be complete and
// in order, starting at the first one sent.
void expectClipNals(const std::vector<std::vector<uint8_t>>& packets,
                    const std::vector<uint8_t>& key, bool h265, const std::string& clip,
                    bool expectScrambled) {
    Depacketizer clear(h265), raw(h265);
    // A copy of the packet, because descramble changes it in place. The raw payload has to be
    // pushed before that call, or both depacketizers would see the same clear bytes.
    for (auto p : packets) {
        Rtp r;
        ASSERT_TRUE(parseRtp(p, &r));
        raw.push(r.payload);
        descramble(p, key);
        // Parsed a second time so that r holds the payload after descrambling instead of the one
        // taken before it.
        ASSERT_TRUE(parseRtp(p, &r));
        clear.push(r.payload);
    }
    EXPECT_EQ(clear.errors, 0);
    ASSERT_FALSE(clear.nals.empty());
    const auto bytes = readFile(clipPath(clip));
    // Equal numbers mean that no unit was left unmatched, so one damaged byte in a NAL unit is
    // enough to fail.
    EXPECT_EQ(matchAnnexB(bytes, clear.nals), clear.nals.size());
    EXPECT_GT(clear.aggregates, 0);  // parameter sets together
    EXPECT_GT(clear.fragments, 0);   // the key frame in pieces
    // Proves that the stream really was scrambled; a device sending clear data would otherwise
    // pass with a key set. One chance match is tolerated.
    if (expectScrambled) {
        EXPECT_LT(matchAnnexB(bytes, raw.nals), 2u);
    }
}

// h265 must agree with the codec of the clip, since it decides how the depacketizers read the
// payload headers. keyLength is in bytes and goes into the device configuration.
struct ClipCase {
    int selector;
    bool h265;
    const char* clip;
    std::size_t keyLength;
};

TEST(RtspMedia, DescrambledTcpPayloadsAreTheClipsNalUnits) {
    const ClipCase cases[] = {
        {1, false, "h264_640x360.h264", 8},    {1, false, "h264_640x360.h264", 5},
        {1, false, "h264_640x360.h264", 16},   {10, true, "h265_640x360.h265", 8},
        {20, false, "h264_1920x1080.h264", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " key " + std::to_string(c.keyLength));
        auto config = testConfig();
        config.streamKeyLength = c.keyLength;
        // A new device for each case, because the key length is part of the configuration it
        // starts with. The key itself is then asked from the running device.
        auto device = startDevice(config);
        TcpPlay play(*device, c.selector, false);
        ASSERT_TRUE(play.collect(3));
        expectClipNals(play.video, device->streamKey(), c.h265, c.clip, true);
    }
}

TEST(RtspMedia, UnscrambledWhenTheKeyIsOff) {
    auto config = testConfig();
    config.streamKeyEnabled = false;
    auto device = startDevice(config);
    TcpPlay play(*device, 10, false);
    ASSERT_TRUE(play.collect(2));
    // The empty key stands for no scrambling, and the last argument drops the check that raw
    // payloads differ from the clip.
    expectClipNals(play.video, {}, true, "h265_640x360.h265", false);
}

TEST(RtspMedia, PacketsCarryRunningSequenceTimestampsAndMarkers) {
    auto device = startDevice(testConfig());
    // Both tracks are set up although the loop below looks at video, so RTP-Info describes two
    // tracks and the values for track 0 have to be picked out.
    TcpPlay play(*device, 0);
    ASSERT_TRUE(play.collect(6, 5));
    const std::string info = play.play.header("rtp-info");
    const uint32_t seq0 = rtpInfoValue(info, "0", "seq");
    const uint32_t ts0 = rtpInfoValue(info, "0", "rtptime");
    const std::string transport = play.setup.header("transport");
    // The Transport header gives the SSRC in hexadecimal, hence base 16; 5 is the length of
    // "ssrc=".
    const uint32_t ssrc = static_cast<uint32_t>(
        std::stoul(transport.substr(transport.find("ssrc=") + 5), nullptr, 16));
    int frame = 0;
    for (std::size_t i = 0; i < play.video.size(); ++i) {
        Rtp r;
        ASSERT_TRUE(parseRtp(play.video[i], &r));
        EXPECT_EQ(r.payloadType, 96);
        EXPECT_EQ(r.ssrc, ssrc);
        // Sequence numbers have 16 bits and may start anywhere, so the expected value is cut to
        // that width: a start of 65534 gives 1 for the packet with i = 3.
        EXPECT_EQ(r.seq, static_cast<uint16_t>(seq0 + i));
        // Packets of one frame share a timestamp, so the expected value depends on the frame and
        // not on the packet. Frame 2 is at ts0 + 7200, and the unsigned sum wraps as the RTP field
        // does.
        EXPECT_EQ(r.timestamp, ts0 + static_cast<uint32_t>(frame) * 3600u);  // 90 kHz / 25 fps
        EXPECT_LE(play.video[i].size(), 12u + 1400u);
        // The marker sits on the last packet of a frame, so the count moves on after that packet
        // has been checked against its own frame.
        if (r.marker) ++frame;
    }
}

// Sample-based audio: 20 ms per packet, the clip's bytes in order, timestamps in samples.
TEST(RtspMedia, G711AndG726PacketsAreTheClipsBytesInFrames) {
    struct Case {
        int selector;
        int payloadType;
        const char* clip;
        std::size_t frameBytes;
    };
    // At 8000 samples a second, 20 ms are 160 samples. G.711 uses one byte for a sample, giving
    // 160 bytes; G.726 at 32 kbit/s uses four bits, giving 80.
    const Case cases[] = {
        {0, 8, "alaw_8k.raw", 160}, {10, 0, "mulaw_8k.raw", 160}, {2, 97, "g726le_32k.raw", 80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        auto device = startDevice(testConfig());
        TcpPlay play(*device, c.selector);
        ASSERT_TRUE(play.collect(1, 5));
        const std::string info = play.play.header("rtp-info");
        const uint32_t aseq = rtpInfoValue(info, "1", "seq");
        const uint32_t ats = rtpInfoValue(info, "1", "rtptime");
        const auto bytes = readFile(clipPath(c.clip));
        for (std::size_t i = 0; i < play.audio.size(); ++i) {
            Rtp r;
            ASSERT_TRUE(parseRtp(play.audio[i], &r));
            EXPECT_EQ(r.payloadType, c.payloadType);
            EXPECT_EQ(r.seq, static_cast<uint16_t>(aseq + i));
            // The step is 160 for G.726 as well, although its packets hold 80 bytes, because the
            // timestamp counts samples.
            EXPECT_EQ(r.timestamp, ats + 160u * static_cast<uint32_t>(i));
            ASSERT_EQ(r.payload.size(), c.frameBytes);
            // Keeps the comparison below inside the clip. The five or more packets must therefore
            // all come from the first pass through the file.
            ASSERT_LE(c.frameBytes * (i + 1), bytes.size());
            EXPECT_TRUE(std::equal(r.payload.begin(), r.payload.end(),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(c.frameBytes * i)));
        }
    }
}

TEST(RtspMedia, AacPacketsHaveOneAuHeaderAndTheAccessUnit) {
    auto config = testConfig();
    config.streamKeyEnabled = false;
    auto device = startDevice(config);
    TcpPlay play(*device, 20);
    ASSERT_TRUE(play.collect(1, 3));
    const auto adts = readFile(clipPath("aac_16k.adts"));
    // Start of the ADTS frame that belongs to the next packet. It moves in step with the packets,
    // so a skipped or repeated access unit makes the comparison fail.
    std::size_t off = 0;
    for (const auto& packet : play.audio) {
        Rtp r;
        ASSERT_TRUE(parseRtp(packet, &r));
        EXPECT_EQ(r.payloadType, 97);
        EXPECT_TRUE(r.marker);
        ASSERT_GE(r.payload.size(), 5u);
        EXPECT_EQ(r.payload[0], 0);
        EXPECT_EQ(r.payload[1], 16);  // one 16-bit AU header
        // The size takes the upper 13 bits of the AU header and the index the lower 3. Bytes 0x0B
        // 0x40 give 352 + 8 = 360, with index 0.
        const std::size_t auSize = (r.payload[2] << 5) | (r.payload[3] >> 3);
        EXPECT_EQ(r.payload[3] & 7, 0);  // index 0
        // Two bytes of header length and two of AU header come first; a single access unit fills
        // the rest of the payload.
        ASSERT_EQ(auSize, r.payload.size() - 4);
        // The ADTS frame at off: 7-byte header (no CRC in these clips), then the same bytes.
        ASSERT_LT(off + 7, adts.size());
        // The ADTS length is spread over three bytes and includes the header. Bytes 0x80 0x2D 0xFF
        // give 0 + 360 + 7 = 367, which leaves 360 for the access unit.
        const std::size_t frameLen =
            ((adts[off + 3] & 3u) << 11) | (adts[off + 4] << 3) | (adts[off + 5] >> 5);
        ASSERT_EQ(frameLen - 7, auSize);
        EXPECT_TRUE(std::equal(r.payload.begin() + 4, r.payload.end(),
                               adts.begin() + static_cast<std::ptrdiff_t>(off + 7)));
        off += frameLen;
    }
}

TEST(RtspMedia, SenderReportsOnTheRtcpChannels) {
    auto device = startDevice(testConfig());  // reports every 200 ms
    TcpPlay play(*device, 0);
    // Twelve frames at 25 fps take nearly half a second, long enough for reports to fall due on
    // both tracks.
    ASSERT_TRUE(play.collect(12));
    ASSERT_FALSE(play.videoRtcp.empty());
    ASSERT_FALSE(play.audioRtcp.empty());
    Rtp first;
    ASSERT_TRUE(parseRtp(play.video.front(), &first));
    const auto& sr = play.videoRtcp.front();
    // A sender report without report blocks is 28 bytes long: 8 for the header and SSRC, 20 for
    // the times and counters.
    ASSERT_GE(sr.size(), 28u);
    EXPECT_EQ(sr[0] & 0xC0, 0x80);
    EXPECT_EQ(sr[1], 200);
    const uint32_t ssrc = (uint32_t{sr[4]} << 24) | (sr[5] << 16) | (sr[6] << 8) | sr[7];
    EXPECT_EQ(ssrc, first.ssrc);
    const uint32_t ntpSeconds = (uint32_t{sr[8]} << 24) | (sr[9] << 16) | (sr[10] << 8) | sr[11];
    EXPECT_GT(ntpSeconds, 3900000000u);  // after 2023 in NTP seconds
    EXPECT_EQ(sr[29], 202);              // SDES follows
}

// At 240 fps the 250-frame clip loops after about a second: numbers keep running across it.
TEST(RtspMedia, LoopKeepsSequenceAndTimestampsRunning) {
    auto config = testConfig();
    config.streamKeyEnabled = false;
    devsim::StreamConfig fast = devsim::defaultStreams()[1];
    fast.selector = 5;
    fast.fps = 240;
    config.streams = {fast};
    auto device = startDevice(config);
    TcpPlay play(*device, 5, false);
    // Three frames more than the clip holds, so the run passes the loop point and frame 250 is
    // complete.
    ASSERT_TRUE(play.collect(253));
    std::vector<uint32_t> frameTs;
    Depacketizer dep(false);
    // Entry f is the number of NAL units before frame f, so frame f owns those from entry f up to
    // entry f + 1. The leading 0 makes this hold for the first frame too.
    std::vector<std::size_t> nalsAtFrame = {0};
    uint16_t expectSeq = 0;
    for (std::size_t i = 0; i < play.video.size(); ++i) {
        Rtp r;
        ASSERT_TRUE(parseRtp(play.video[i], &r));
        if (i > 0) {
            EXPECT_EQ(r.seq, expectSeq);
        }
        expectSeq = static_cast<uint16_t>(r.seq + 1);
        dep.push(r.payload);
        if (r.marker) {
            frameTs.push_back(r.timestamp);
            nalsAtFrame.push_back(dep.nals.size());
        }
    }
    // At 240 fps a frame lasts 90000 / 240 = 375 ticks. The step from frame 249 to frame 250 is
    // checked with the others, so a restart of the timestamps would show.
    for (std::size_t f = 1; f < frameTs.size(); ++f) EXPECT_EQ(frameTs[f] - frameTs[f - 1], 375u);
    // Frame 250 is frame 0 again.
    ASSERT_GT(nalsAtFrame.size(), 252u);
    std::vector<std::vector<uint8_t>> first(dep.nals.begin(), dep.nals.begin() + nalsAtFrame[1]);
    std::vector<std::vector<uint8_t>> again(dep.nals.begin() + nalsAtFrame[250],
                                            dep.nals.begin() + nalsAtFrame[251]);
    EXPECT_EQ(first, again);
}

// Owns two loopback UDP sockets on neighbouring ports, the even one for RTP and the odd one above
// it for RTCP. An rtpPort of 0 means that no pair was found, so a test checks it before use.
class UdpPair {
  public:
    UdpPair() {
        for (int attempt = 0; attempt < 50 && rtpPort == 0; ++attempt) {
            // Port 0 lets the kernel choose. An odd choice, or one whose upper neighbour is taken,
            // is given back and another is tried.
            rtp = bind(0);
            const uint16_t p = port(rtp);
            if (p % 2 != 0) {
                ::close(rtp);
                continue;
            }
            rtcp = bind(static_cast<uint16_t>(p + 1));
            if (rtcp < 0) {
                ::close(rtp);
                continue;
            }
            // Set last: a value other than 0 ends the loop and tells the destructor that both
            // sockets are open.
            rtpPort = p;
        }
    }
    ~UdpPair() {
        if (rtpPort) {
            ::close(rtp);
            ::close(rtcp);
        }
    }
    // One datagram within timeoutMs; the sender's port goes to *from.
    bool receive(int fd, std::vector<uint8_t>* out, uint16_t* from, int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        // Larger than the biggest UDP datagram, so a packet cannot arrive cut short and be
        // mistaken for a damaged one.
        uint8_t buf[65536];
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n <= 0) return false;
        out->assign(buf, buf + n);
        *from = ntohs(a.sin_port);
        return true;
    }
    int rtp = -1, rtcp = -1;
    uint16_t rtpPort = 0;

  private:
    // This member hides the system call of the same name, which is why the call inside needs the
    // leading colons.
    static int bind(uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        // Asks for 4 MiB so that a burst of video can wait in the socket while the test is busy
        // with RTSP replies. The kernel may grant less.
        int size = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        return fd;
    }
    static uint16_t port(int fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
};

TEST(RtspMedia, UdpFromTheServerPortPairToTheClientPorts) {
    for (const ClipCase& c :
         {ClipCase{1, false, "h264_640x360.h264", 8}, ClipCase{10, true, "h265_640x360.h265", 5}}) {
        SCOPED_TRACE(c.clip);
        auto config = testConfig();
        config.streamKeyLength = c.keyLength;
        auto device = startDevice(config);
        UdpPair udp;
        ASSERT_NE(udp.rtpPort, 0);
        RtspClient client(device->rtspPort(), "admin", "admin123");
        const std::string base = device->rtspUrl(c.selector) + "/";
        const std::string ports =
            std::to_string(udp.rtpPort) + "-" + std::to_string(udp.rtpPort + 1);
        const Reply setup =
            client.request("SETUP", base + "trackID=0",
                           "Transport: RTP/AVP;unicast;client_port=" + ports + "\r\n");
        ASSERT_EQ(setup.status, 200);
        const std::string t = setup.header("transport");
        // The answer must repeat the client ports unchanged before it names its own, hence the
        // comparison from position 0.
        ASSERT_EQ(t.rfind("RTP/AVP;unicast;client_port=" + ports + ";server_port=", 0), 0u) << t;
        const int serverRtp = std::stoi(t.substr(t.find("server_port=") + 12));
        EXPECT_EQ(serverRtp % 2, 0);
        EXPECT_NE(t.find("-" + std::to_string(serverRtp + 1)), std::string::npos);
        ASSERT_EQ(client.request("PLAY", base).status, 200);
        std::vector<std::vector<uint8_t>> packets;
        int frames = 0;
        uint16_t from = 0;
        while (frames < 3) {
            std::vector<uint8_t> p;
            ASSERT_TRUE(udp.receive(udp.rtp, &p, &from, 2000));
            // Media has to leave from the port announced in SETUP, since a receiver may accept
            // packets from that port alone.
            EXPECT_EQ(from, serverRtp);
            if (p.size() > 1 && (p[1] & 0x80)) ++frames;
            packets.push_back(std::move(p));
        }
        expectClipNals(packets, device->streamKey(), c.h265, c.clip, true);
        std::vector<uint8_t> sr;
        // The report may have been waiting in its socket since the video loop; it is read after
        // the media checks without being lost.
        ASSERT_TRUE(udp.receive(udp.rtcp, &sr, &from, 1000));
        EXPECT_EQ(from, serverRtp + 1);
        ASSERT_GE(sr.size(), 28u);
        EXPECT_EQ(sr[1], 200);
        EXPECT_EQ(client.request("TEARDOWN", base).status, 200);
    }
}

}  // namespace
}  // namespace devsim_test
