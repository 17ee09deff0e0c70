// Packet-level tests without a network: RTP packets built in memory go through an RTP source
// (auxiliary handler, reordering, depacketizer) into a sink, and the NAL units that come out are
// compared byte for byte with those that went in. Built twice: with a sink that pulls each frame,
// and (RTSP_TEST_WRITTEN_SINK) with one the source writes each frame into piece by piece.
#include "rtsp/depacketizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "collecting_sink.h"
#include "rtp_test_util.h"
#include "rtsp/reorder_buffer.h"
#include "rtsp/rtp_source.h"

using namespace rtsp_test;

namespace {

#ifdef RTSP_TEST_WRITTEN_SINK
constexpr CollectingSink::Mode kSinkMode = CollectingSink::Mode::kWritten;
#else
constexpr CollectingSink::Mode kSinkMode = CollectingSink::Mode::kPulled;
#endif

struct Fixture {
    rtsp::EventLoop loop;
    rtsp::Environment env{loop};
    rtsp::RtpSource source;
    CollectingSink sink;
    Fixture(const char* codec, size_t capacity = 2048000, const char* fmtp = "", unsigned pt = 96,
            unsigned rate = 90000)
        : source(env, pt, rate, codec, fmtp), sink(env, capacity, kSinkMode) {
        EXPECT_TRUE(sink.startPlaying(source, [] {}));
    }
    void feed(Bytes packet) { source.handleRtpPacket(packet.data(), packet.size(), packet.data()); }
    // Lets packets held behind a gap go once the reordering wait ends (about 100 ms).
    void settle() {
        for (int i = 0; i < 10; ++i) loop.runOnce(30);
    }
};

// Packets of one access unit each: SPS, PPS, a large IDR in FU-A, then a STAP-A of SEI + slice.
struct Stream {
    std::vector<Bytes> nals;
    std::vector<Bytes> packets;
};

Stream H264Stream() {
    Stream s;
    Bytes sps = Nal({0x67, 0x42, 0x00, 0x1f}, 20, 1);
    Bytes pps = Nal({0x68}, 6, 2);
    Bytes idr = Nal({0x65}, 5000, 3);
    Bytes sei = Nal({0x06}, 30, 4);
    Bytes slice = Nal({0x41}, 600, 5);
    Bytes slice2 = Nal({0x41}, 3000, 6);
    s.nals = {sps, pps, idr, sei, slice, slice2};
    uint16_t seq = 65530;  // crosses the 16-bit wrap
    s.packets.push_back(RtpPacket(seq++, 1000, false, sps));
    s.packets.push_back(RtpPacket(seq++, 1000, false, pps));
    for (const Bytes& p : FuA(idr, 1400)) s.packets.push_back(RtpPacket(seq++, 1000, false, p));
    s.packets.back()[1] |= 0x80;
    s.packets.push_back(RtpPacket(seq++, 4600, true, Aggregate({sei, slice}, false)));
    for (const Bytes& p : FuA(slice2, 1000)) s.packets.push_back(RtpPacket(seq++, 8200, false, p));
    return s;
}

Stream H265Stream() {
    Stream s;
    Bytes vps = Nal({0x40, 0x01}, 24, 1);
    Bytes sps = Nal({0x42, 0x01}, 40, 2);
    Bytes pps = Nal({0x44, 0x01}, 8, 3);
    Bytes idr = Nal({0x26, 0x01}, 7000, 4);
    Bytes trail = Nal({0x02, 0x01}, 900, 5);
    s.nals = {vps, sps, pps, idr, trail};
    uint16_t seq = 100;
    s.packets.push_back(RtpPacket(seq++, 0, false, Aggregate({vps, sps, pps}, true)));
    for (const Bytes& p : Fu265(idr, 1400)) s.packets.push_back(RtpPacket(seq++, 0, false, p));
    s.packets.push_back(RtpPacket(seq++, 3600, true, trail));
    return s;
}

TEST(Depacketizer, H264InOrderGivesTheNalUnits) {
    Fixture f("H264");
    Stream s = H264Stream();
    for (const Bytes& p : s.packets) f.feed(p);
    EXPECT_EQ(f.sink.frames, s.nals);
    EXPECT_EQ(f.source.framesDropped(), 0u);
    EXPECT_EQ(f.source.stats().packetsLost, 0u);
    for (unsigned cut : f.sink.truncated) EXPECT_EQ(cut, 0u);
}

// Each unit carries its RTP timestamp; the marker bit goes with the last unit a marked packet
// gives (the end of a fragmented unit, the last unit of an aggregate), and the first unit after a
// loss (a lost packet, or a unit dropped whole) says so.
TEST(Depacketizer, UnitsCarryTimestampMarkerAndLoss) {
    struct Mark {
        uint32_t timestamp;
        bool marker;
        bool loss;
    };
    auto marksOf = [](const Fixture& f) {
        std::vector<Mark> out;
        for (const rtsp::FrameMarks& m : f.sink.marks)
            out.push_back({m.rtpTimestamp, m.marker, m.lossBefore});
        return out;
    };
    auto same = [](const std::vector<Mark>& a, const std::vector<Mark>& b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](const Mark& x, const Mark& y) {
                   return x.timestamp == y.timestamp && x.marker == y.marker && x.loss == y.loss;
               });
    };
    {
        Fixture f("H264");
        for (const Bytes& p : H264Stream().packets) f.feed(p);
        // SPS, PPS, IDR (FU-A, marked end), SEI and slice (marked STAP-A), slice2 (unmarked FU-A)
        EXPECT_TRUE(same(marksOf(f), {{1000, false, false},
                                      {1000, false, false},
                                      {1000, true, false},
                                      {4600, false, false},
                                      {4600, true, false},
                                      {8200, false, false}}));
    }
    {
        Fixture f("H264");
        Stream s = H264Stream();
        for (size_t i = 0; i < s.packets.size(); ++i)
            if (i != 3) f.feed(s.packets[i]);  // a middle fragment of the IDR
        f.settle();
        EXPECT_TRUE(same(marksOf(f), {{1000, false, false},
                                      {1000, false, false},
                                      {4600, false, true},
                                      {4600, true, false},
                                      {8200, false, false}}));
    }
    {
        // The IDR is larger than the sink's buffer: dropped there, the unit after it says so.
        Fixture f("H264", 4000);
        for (const Bytes& p : H264Stream().packets) f.feed(p);
        f.settle();
        EXPECT_TRUE(same(marksOf(f), {{1000, false, false},
                                      {1000, false, false},
                                      {4600, false, true},
                                      {4600, true, false},
                                      {8200, false, false}}));
    }
}

TEST(Depacketizer, H265InOrderGivesTheNalUnits) {
    Fixture f("H265");
    Stream s = H265Stream();
    for (const Bytes& p : s.packets) f.feed(p);
    EXPECT_EQ(f.sink.frames, s.nals);
}

TEST(Depacketizer, ReorderedPacketsArePutBackInOrder) {
    for (bool h265 : {false, true}) {
        Fixture f(h265 ? "H265" : "H264");
        Stream s = h265 ? H265Stream() : H264Stream();
        std::vector<Bytes> packets = s.packets;
        // Swap neighbours inside the fragmented unit and move one packet three places later.
        std::swap(packets[2], packets[3]);
        std::rotate(packets.begin() + 4, packets.begin() + 5, packets.begin() + 8);
        for (const Bytes& p : packets) f.feed(p);
        EXPECT_EQ(f.sink.frames, s.nals) << (h265 ? "H265" : "H264");
        EXPECT_EQ(f.source.stats().packetsLost, 0u);
    }
}

TEST(Depacketizer, LostFragmentDropsOnlyItsUnit) {
    // Which fragment of the H.264 IDR (packets 2..5) is lost.
    for (size_t lost : {2u, 3u, 5u}) {
        Fixture f("H264");
        Stream s = H264Stream();
        for (size_t i = 0; i < s.packets.size(); ++i)
            if (i != lost) f.feed(s.packets[i]);
        f.settle();
        std::vector<Bytes> expected = s.nals;
        expected.erase(expected.begin() + 2);  // the IDR
        EXPECT_EQ(f.sink.frames, expected) << "lost packet " << lost;
        EXPECT_EQ(f.source.stats().packetsLost, 1u);
        EXPECT_GE(f.source.framesDropped(), 1u);
    }
}

TEST(Depacketizer, H265DecodingOrderNumbersAreSkipped) {
    Fixture f("H265", 2048000, "sprop-max-don-diff=2");
    Bytes vps = Nal({0x40, 0x01}, 24, 1), sps = Nal({0x42, 0x01}, 40, 2);
    Bytes idr = Nal({0x26, 0x01}, 3000, 4), trail = Nal({0x02, 0x01}, 90, 5);
    // AP: DONL, size, VPS, DOND, size, SPS.
    Bytes ap = {static_cast<uint8_t>(48 << 1), 1, 0x00, 0x05, 0, static_cast<uint8_t>(vps.size())};
    ap.insert(ap.end(), vps.begin(), vps.end());
    ap.insert(ap.end(), {0x00, 0, static_cast<uint8_t>(sps.size())});
    ap.insert(ap.end(), sps.begin(), sps.end());
    f.feed(RtpPacket(1, 0, false, ap));
    // FU: the DONL follows the FU header in the first fragment only.
    std::vector<Bytes> fu = Fu265(idr, 1400);
    fu[0].insert(fu[0].begin() + 3, {0x00, 0x07});
    uint16_t seq = 2;
    for (const Bytes& p : fu) f.feed(RtpPacket(seq++, 0, false, p));
    // Single unit: header, DONL, payload.
    Bytes single = {trail[0], trail[1], 0x00, 0x08};
    single.insert(single.end(), trail.begin() + 2, trail.end());
    f.feed(RtpPacket(seq++, 3600, true, single));
    EXPECT_EQ(f.sink.frames, (std::vector<Bytes>{vps, sps, idr, trail}));
    EXPECT_EQ(f.source.framesDropped(), 0u);
}

TEST(Depacketizer, H265LostFragmentDropsOnlyItsUnit) {
    Fixture f("H265");
    Stream s = H265Stream();
    for (size_t i = 0; i < s.packets.size(); ++i)
        if (i != 3) f.feed(s.packets[i]);
    f.settle();
    std::vector<Bytes> expected = {s.nals[0], s.nals[1], s.nals[2], s.nals[4]};
    EXPECT_EQ(f.sink.frames, expected);
}

TEST(Depacketizer, FragmentsWithoutStartAreDropped) {
    Fixture f("H264");
    Bytes nal = Nal({0x65}, 3000, 9);
    std::vector<Bytes> fu = FuA(nal, 1000);
    // Only the middle and end pieces, then a whole unit.
    f.feed(RtpPacket(1, 0, false, fu[1]));
    f.feed(RtpPacket(2, 0, true, fu[2]));
    Bytes single = Nal({0x41}, 50, 1);
    f.feed(RtpPacket(3, 3600, true, single));
    ASSERT_EQ(f.sink.frames.size(), 1u);
    EXPECT_EQ(f.sink.frames[0], single);
    EXPECT_EQ(f.source.framesDropped(), 1u);
}

TEST(Depacketizer, UnfinishedFragmentIsDroppedWhenAnotherUnitStarts) {
    for (bool h265 : {false, true}) {
        Fixture f(h265 ? "H265" : "H264");
        Bytes big = h265 ? Nal({0x26, 0x01}, 3000, 1) : Nal({0x65}, 3000, 1);
        Bytes small = h265 ? Nal({0x02, 0x01}, 40, 2) : Nal({0x41}, 40, 2);
        auto fu = h265 ? Fu265(big, 1000) : FuA(big, 1000);
        // Start and middle, no end (the sender gave up), then a single unit: in sequence.
        f.feed(RtpPacket(1, 0, false, fu[0]));
        f.feed(RtpPacket(2, 0, false, fu[1]));
        f.feed(RtpPacket(3, 3600, true, small));
        ASSERT_EQ(f.sink.frames.size(), 1u);
        EXPECT_EQ(f.sink.frames[0], small);
    }
}

TEST(Depacketizer, CutAndMalformedPacketsAreRefused) {
    Fixture f("H264");
    Bytes good = Nal({0x41}, 100, 3);
    Bytes header = RtpPacket(1, 0, false, {});
    // Shorter than the header, for every length below 12.
    for (size_t n = 0; n < 12; ++n) f.source.handleRtpPacket(header.data(), n, header.data());
    // Version 1; CSRC count beyond the packet; extension beyond the packet; padding too large.
    Bytes v1 = RtpPacket(2, 0, false, good);
    v1[0] = 0x40;
    f.feed(v1);
    Bytes csrc = RtpPacket(3, 0, false, {0x41});
    csrc[0] = 0x8F;
    f.feed(csrc);
    Bytes ext = RtpPacket(4, 0, false, {0, 0, 0xFF, 0xFF});
    ext[0] = 0x90;
    f.feed(ext);
    Bytes pad = RtpPacket(5, 0, false, {0x41, 0x00, 200});
    pad[0] = 0xA0;
    f.feed(pad);
    // A STAP-A whose second length runs past the end: nothing of it is delivered.
    Bytes stap = Aggregate({Nal({0x06}, 10, 1)}, false);
    stap.push_back(0x10);
    stap.push_back(0x00);
    stap.push_back(0x41);
    f.feed(RtpPacket(6, 0, false, stap));
    // FU-A with only its indicator.
    f.feed(RtpPacket(7, 0, false, {0x7C}));
    f.feed(RtpPacket(8, 0, true, good));
    ASSERT_EQ(f.sink.frames.size(), 1u);
    EXPECT_EQ(f.sink.frames[0], good);
    EXPECT_GE(f.source.stats().packetsDiscarded, 16u);
}

TEST(Depacketizer, HeaderExtensionCsrcAndPaddingAreSkipped) {
    Fixture f("H264");
    Bytes nal = Nal({0x41}, 33, 1);
    Bytes p = RtpPacket(1, 0, true, {});
    p[0] = 0x80 | 0x20 | 0x10 | 0x01;  // padding, extension, one CSRC
    Bytes tail = {0xAA, 0xBB, 0xCC, 0xDD, 0xBE, 0xDE, 0x00, 0x01, 1, 2, 3, 4};
    p.insert(p.end(), tail.begin(), tail.end());
    p.insert(p.end(), nal.begin(), nal.end());
    p.insert(p.end(), {0, 0, 3});
    f.feed(p);
    ASSERT_EQ(f.sink.frames.size(), 1u);
    EXPECT_EQ(f.sink.frames[0], nal);
}

TEST(Depacketizer, FrameLargerThanTheSinkIsDroppedWholeNotCut) {
    Fixture f("H264", 1000);
    Bytes big = Nal({0x65}, 5000, 1);
    Bytes small = Nal({0x41}, 999, 2);
    uint16_t seq = 1;
    for (const Bytes& p : FuA(big, 1400)) f.feed(RtpPacket(seq++, 0, false, p));
    f.feed(RtpPacket(seq++, 3600, true, small));
    ASSERT_EQ(f.sink.frames.size(), 1u);
    EXPECT_EQ(f.sink.frames[0], small);
    EXPECT_EQ(f.source.oversizedFramesDropped(), 1u);
}

TEST(Depacketizer, AuxiliaryHandlerSeesWholePacketsAndMayChangeThem) {
    Fixture f("H264");
    Bytes nal = Nal({0x41}, 64, 1);
    std::vector<size_t> sizes;
    f.source.setAuxiliaryReadHandler([&](uint8_t* packet, size_t size, const uint8_t* start) {
        sizes.push_back(size);
        EXPECT_LE(start, packet);
        packet[12 + 5] ^= 0xFF;  // changes a payload byte in place
    });
    Bytes in = RtpPacket(7, 0, true, nal);
    f.feed(in);
    ASSERT_EQ(f.sink.frames.size(), 1u);
    Bytes expected = nal;
    expected[5] ^= 0xFF;
    EXPECT_EQ(f.sink.frames[0], expected);
    EXPECT_EQ(sizes, std::vector<size_t>{in.size()});
    // Packets shorter than the header never reach the handler.
    f.source.handleRtpPacket(in.data(), 11, in.data());
    EXPECT_EQ(sizes.size(), 1u);
}

constexpr uint32_t kNtpUnixSeconds = 2208988800u;  // 1900 to 1970

// An RTCP sender report of SSRC 0x11223344 (the packets' SSRC) tying `rtp` to an NTP time.
Bytes SenderReport(uint32_t ntpSeconds, uint32_t fraction, uint32_t rtp) {
    Bytes sr = {0x80, 200, 0, 6, 0x11, 0x22, 0x33, 0x44};
    for (uint32_t v : {ntpSeconds, fraction, rtp, 0u, 0u})
        for (int i = 3; i >= 0; --i) sr.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return sr;
}

// The same with the time in Unix microseconds (the fraction rounded up, so it reads back exact).
Bytes SenderReportAtUs(int64_t unixUs, uint32_t rtp) {
    uint64_t fraction = ((static_cast<uint64_t>(unixUs % 1000000) << 32) + 999999) / 1000000;
    return SenderReport(kNtpUnixSeconds + static_cast<uint32_t>(unixUs / 1000000),
                        static_cast<uint32_t>(fraction), rtp);
}

int64_t Us(const rtsp::PresentationTime& t) {
    return static_cast<int64_t>(t.seconds) * 1000000 + t.microseconds;
}

TEST(RtpSource, SenderReportSetsThePresentationClock) {
    Fixture f("H264");
    Bytes nal = Nal({0x41}, 10, 1);
    f.feed(RtpPacket(1, 1000, true, nal));
    f.feed(RtpPacket(2, 1000 + 9000, true, nal));  // 100 ms later in RTP time
    ASSERT_EQ(f.sink.times.size(), 2u);
    int64_t step = (f.sink.times[1].seconds - f.sink.times[0].seconds) * 1000000 +
                   (f.sink.times[1].microseconds - f.sink.times[0].microseconds);
    EXPECT_EQ(step, 100000);
    EXPECT_FALSE(f.source.synchronizedByRtcp());
    // SR: NTP 1700000000.5 s (Unix) is RTP 90000. A report without a clock (NTP 0) is ignored.
    Bytes zero = SenderReport(0, 0, 5);
    f.source.handleRtcpPacket(zero.data(), zero.size());
    EXPECT_FALSE(f.source.synchronizedByRtcp());
    Bytes sr = SenderReport(kNtpUnixSeconds + 1700000000u, 0x80000000u, 90000);
    f.source.handleRtcpPacket(sr.data(), sr.size());
    EXPECT_TRUE(f.source.synchronizedByRtcp());
    f.feed(RtpPacket(3, 90000 + 45000, true, nal));  // half a second after the report
    ASSERT_EQ(f.sink.times.size(), 3u);
    EXPECT_EQ(f.sink.times[2].seconds, 1700000001);
    EXPECT_EQ(f.sink.times[2].microseconds, 0);
}

TEST(RtpSource, LaterSenderReportsMoveTheClockOnlyPastTheTolerance) {
    // 25 pictures a second (3600 ticks) from RTP 4294960000, so the timestamps wrap. The first
    // report ties the clock; each later one, 10 pictures apart, is `errors` off that tie, and the
    // pictures after it must be `shifts` off it: 0 while reports disagree by a few ms (each
    // picture steps by exactly its RTP distance), the report's own time past the tolerance.
    struct Case {
        const char* name;
        std::vector<int64_t> errorsUs, shiftsUs;
    };
    const Case cases[] = {
        {"jitter", {3000, -4000, 1000, -2000}, {0, 0, 0, 0}},
        {"within the tolerance", {19000, -19000, 19000, -19000}, {0, 0, 0, 0}},
        {"drift", {8000, 16000, 24000, 32000}, {0, 0, 24000, 24000}},
        {"clock jumps ahead", {500000, 500000, 500010, 499990}, {500000, 500000, 500000, 500000}},
        {"clock jumps back", {-300000, -300000, -300000, -300000},
         {-300000, -300000, -300000, -300000}},
    };
    const int64_t startUs = int64_t(1700000000) * 1000000 + 250000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f("H264");
        Bytes nal = Nal({0x41}, 10, 1);
        uint32_t rtp = 4294960000u;
        uint16_t seq = 1;
        Bytes first = SenderReportAtUs(startUs, rtp);
        f.source.handleRtcpPacket(first.data(), first.size());
        int64_t tiedUs = startUs;  // the picture's time on the first report's tie
        int64_t shiftUs = 0;
        for (size_t report = 0; report <= c.errorsUs.size(); ++report) {
            for (int i = 0; i < 10; ++i) {
                f.feed(RtpPacket(seq++, rtp, true, nal));
                ASSERT_EQ(Us(f.sink.times.back()), tiedUs + shiftUs) << "report " << report;
                rtp += 3600;
                tiedUs += 40000;
            }
            if (report == c.errorsUs.size()) break;
            Bytes sr = SenderReportAtUs(tiedUs + c.errorsUs[report], rtp);
            f.source.handleRtcpPacket(sr.data(), sr.size());
            shiftUs = c.shiftsUs[report];
        }
    }
}

TEST(RtpSource, FirstSenderReportStepsTheClockWhereDisplayOrderHolds) {
    // Decode order I0 P3 B1 B2 P6 B4 B5 (in pictures of 40 ms); the first report comes after P3
    // and puts the sender's clock 58 ms ahead of the arrival tie. B1 and B2 keep the old tie (a
    // step there would show them after P3); the step comes at P6, and B4, B5 share it.
    Fixture f("H264");
    Bytes nal = Nal({0x41}, 10, 1);
    const int order[] = {0, 3, 1, 2, 6, 4, 5};
    const int64_t stepped[] = {0, 0, 0, 0, 58000, 58000, 58000};
    const uint32_t start = 4294900000u;  // the timestamps wrap
    int64_t t0 = 0;
    for (int i = 0; i < 7; ++i) {
        uint32_t rtp = start + 3600u * static_cast<uint32_t>(order[i]);
        f.feed(RtpPacket(static_cast<uint16_t>(i + 1), rtp, true, nal));
        if (i == 0) t0 = Us(f.sink.times[0]);
        if (i == 1) {
            Bytes sr = SenderReportAtUs(t0 + 58000 + 240000, start + 3600u * 6);
            f.source.handleRtcpPacket(sr.data(), sr.size());
        }
        EXPECT_EQ(Us(f.sink.times.back()), t0 + order[i] * 40000 + stepped[i]) << "picture " << i;
    }
}

TEST(Depacketizer, WrongPayloadTypeIsDiscarded) {
    Fixture f("H264");
    f.feed(RtpPacket(1, 0, true, Nal({0x41}, 10, 1), 97));
    EXPECT_TRUE(f.sink.frames.empty());
    EXPECT_EQ(f.source.stats().packetsDiscarded, 1u);
}

TEST(Depacketizer, AacAuHeadersAreRemoved) {
    Fixture f("MPEG4-GENERIC", 2048000,
              "streamtype=5; mode=AAC-hbr; sizelength=13; "
              "indexlength=3; indexdeltalength=3; config=1408",
              97, 16000);
    Bytes au1 = Nal({0x21}, 120, 1), au2 = Nal({0x21}, 77, 2);
    // AU-headers-length 32 bits, then two 16-bit headers: size << 3 | index.
    Bytes payload = {0x00,
                     0x20,
                     static_cast<uint8_t>(au1.size() >> 5),
                     static_cast<uint8_t>(au1.size() << 3),
                     static_cast<uint8_t>(au2.size() >> 5),
                     static_cast<uint8_t>(au2.size() << 3)};
    payload.insert(payload.end(), au1.begin(), au1.end());
    payload.insert(payload.end(), au2.begin(), au2.end());
    f.feed(RtpPacket(1, 0, true, payload, 97));
    // An AU header announcing more than the packet holds: dropped.
    Bytes bad = {0x00, 0x10, 0xFF, 0xF8, 1, 2, 3};
    f.feed(RtpPacket(2, 2048, true, bad, 97));
    EXPECT_EQ(f.sink.frames, (std::vector<Bytes>{au1, au2}));
    EXPECT_EQ(f.source.framesDropped(), 1u);
}

TEST(Depacketizer, AacUnitLargerThanAPacketIsJoined) {
    Fixture f("MPEG4-GENERIC", 2048000,
              "mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3", 97, 16000);
    Bytes unit = Nal({0x21}, 3000, 7);
    auto fragments = [&](bool loseMiddle, uint16_t seq, uint32_t ts) {
        for (size_t pos = 0, i = 0; pos < unit.size(); pos += 1200, ++i) {
            size_t take = std::min<size_t>(1200, unit.size() - pos);
            Bytes payload = {0x00, 0x10, static_cast<uint8_t>(unit.size() >> 5),
                             static_cast<uint8_t>(unit.size() << 3)};
            payload.insert(payload.end(), unit.begin() + static_cast<long>(pos),
                           unit.begin() + static_cast<long>(pos + take));
            bool last = pos + take == unit.size();
            if (!(loseMiddle && i == 1)) f.feed(RtpPacket(seq, ts, last, payload, 97));
            ++seq;
        }
    };
    fragments(false, 1, 0);
    fragments(true, 4, 1024);  // its middle fragment is lost: the unit is dropped
    f.settle();
    EXPECT_EQ(f.sink.frames, std::vector<Bytes>{unit});
    EXPECT_EQ(f.source.framesDropped(), 1u);
}

TEST(Depacketizer, G711PayloadPassesAsIs) {
    Fixture f("PCMA", 2048000, "", 8, 8000);
    Bytes a = Nal({0xD5}, 160, 1), b = Nal({0x55}, 160, 2);
    f.feed(RtpPacket(1, 0, false, a, 8));
    f.feed(RtpPacket(2, 160, false, b, 8));
    EXPECT_EQ(f.sink.frames, (std::vector<Bytes>{a, b}));
}

TEST(Depacketizer, WithoutReorderingAGapIsALossAtOnce) {
    // As over TCP: nothing waits for a packet that cannot come late.
    Fixture f("H264");
    f.source.setReordering(false);
    Bytes a = Nal({0x41}, 10, 1), c = Nal({0x41}, 10, 3);
    Bytes fu = Nal({0x65}, 2000, 4);
    auto pieces = FuA(fu, 1000);
    f.feed(RtpPacket(10, 0, true, a));
    f.feed(RtpPacket(12, 3600, true, c));
    f.feed(RtpPacket(13, 7200, false, pieces[0]));
    f.feed(RtpPacket(15, 7200, true, pieces[2]));  // the middle piece is lost
    EXPECT_EQ(f.sink.frames, (std::vector<Bytes>{a, c}));
    EXPECT_EQ(f.source.stats().packetsLost, 2u);
    EXPECT_EQ(f.source.framesDropped(), 1u);
}

TEST(Depacketizer, HeldPacketsAreReleasedAfterTheWait) {
    Fixture f("H264");
    Bytes a = Nal({0x41}, 10, 1), c = Nal({0x41}, 10, 3);
    f.feed(RtpPacket(10, 0, true, a));
    f.feed(RtpPacket(12, 7200, true, c));  // 11 never comes
    EXPECT_EQ(f.sink.frames.size(), 1u);
    for (int i = 0; i < 20 && f.sink.frames.size() < 2; ++i) f.loop.runOnce(50);
    EXPECT_EQ(f.sink.frames, (std::vector<Bytes>{a, c}));
    EXPECT_EQ(f.source.stats().packetsLost, 1u);
}

TEST(ReorderBuffer, LateDuplicateAndJumps) {
    rtsp::ReorderBuffer buffer;
    std::vector<std::pair<int, uint32_t>> out;
    auto record = [&](uint8_t* data, size_t, uint32_t lost) { out.emplace_back(data[0], lost); };
    uint8_t b[1];
    auto push = [&](uint16_t seq) {
        b[0] = static_cast<uint8_t>(seq);
        return buffer.push(seq, b, 1, record);
    };
    EXPECT_TRUE(push(5));
    EXPECT_TRUE(push(7));   // held
    EXPECT_TRUE(push(6));   // lets 7 through
    EXPECT_FALSE(push(6));  // duplicate, late
    EXPECT_FALSE(push(3));  // late
    EXPECT_TRUE(push(9));   // held, 8 missing
    buffer.release(record);
    EXPECT_TRUE(push(40000));  // a restart of the numbering
    std::vector<std::pair<int, uint32_t>> expected = {
        {5, 0}, {6, 0}, {7, 0}, {9, 1}, {static_cast<uint8_t>(40000), 0}};
    EXPECT_EQ(out, expected);
    // More than the held limit waiting: the oldest gap is given up.
    rtsp::ReorderBuffer full;
    out.clear();
    b[0] = 0;
    full.push(0, b, 1, record);
    for (uint16_t s = 2; s < 2 + rtsp::kMaxHeldPackets + 1; ++s) {
        b[0] = static_cast<uint8_t>(s);
        full.push(s, b, 1, record);
    }
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[1], std::make_pair(2, 1u));
}

}  // namespace
