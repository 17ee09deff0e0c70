// Plain functions of the simulator: Annex B splitting, packetization, scrambling, the stream
// key, RTSP request parsing, URL and Digest parameter helpers, CGI answers, options.
#include <gtest/gtest.h>

#include <random>

#include "crypto/base64.h"
#include "crypto/des.h"
#include "devsim/device_context.h"
#include "devsim/http/cgi.h"
#include "devsim/media/clip.h"
#include "devsim/media/packetizer.h"
#include "devsim/options.h"
#include "devsim/rtsp/rtsp_auth.h"
#include "devsim/rtsp/rtsp_connection.h"
#include "devsim/rtsp/rtsp_message.h"
#include "devsim/stream_key.h"
#include "support.h"

namespace {

using namespace devsim;

// length must be at least 1, since the first byte is overwritten. Different fill values make
// mixed-up units show in comparisons.
std::vector<uint8_t> nal(uint8_t header, std::size_t length, uint8_t fill) {
    std::vector<uint8_t> v(length, fill);
    v[0] = header;
    return v;
}

TEST(AnnexB, SplitsOnThreeAndFourByteStartCodesAndDropsTrailingZeros) {
    // The second unit stands at indexes 11 and 12, followed by a three-byte start code at 13. The
    // third begins at 16, and the two zeros at 19 and 20 belong to no unit.
    const std::vector<uint8_t> data = {0,    0, 0, 1, 0x67, 1,    2,    0, 0, 0, 1,
                                       0x68, 3, 0, 0, 1,    0x65, 0x88, 4, 0, 0};
    const auto nals = splitAnnexB(data.data(), data.size());
    // Fatal on a wrong count, because the lines below index into the result.
    ASSERT_EQ(nals.size(), 3u);
    EXPECT_EQ(nals[0].offset, 4u);
    EXPECT_EQ(nals[0].length, 3u);  // 67 01 02, the zero before the start code dropped
    EXPECT_EQ(nals[1].length, 2u);
    EXPECT_EQ(nals[2].length, 3u);  // 65 88 04
}

TEST(AnnexB, AccessUnitsStartAtParameterSetsAndFirstSlices) {
    // SPS PPS IDR(first mb 0) | P(first mb 0) P(first mb != 0: same picture) | SPS IDR
    std::vector<uint8_t> data;
    auto add = [&](std::vector<uint8_t> n) {
        data.insert(data.end(), {0, 0, 0, 1});
        data.insert(data.end(), n.begin(), n.end());
    };
    add({0x67, 0x42});
    add({0x68, 0xCE});
    add({0x65, 0x88, 0x11});
    add({0x41, 0x9A, 0x22});
    // The bit after the NAL header tells the slices apart: 0x9A and 0x88 have the top bit set,
    // which codes first macroblock 0, while 0x12 has it clear and so continues the picture.
    add({0x41, 0x12, 0x33});
    add({0x67, 0x42});
    add({0x65, 0x88, 0x44});
    const auto units =
        groupAccessUnits(VideoCodec::H264, data.data(), splitAnnexB(data.data(), data.size()));
    // The second SPS opens the third unit and the IDR slice after it joins in, although that slice
    // alone would also start a picture.
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].size(), 3u);
    EXPECT_EQ(units[1].size(), 2u);
    EXPECT_EQ(units[2].size(), 2u);
}

// Builds an access unit in one buffer and packetizes it.
struct Unit {
    std::vector<uint8_t> data;
    std::vector<ByteSpan> spans;
    void add(const std::vector<uint8_t>& n) {
        // The offset is taken before the bytes are appended. Spans hold offsets instead of
        // pointers, so they stay valid when data reallocates.
        spans.push_back({data.size(), n.size()});
        data.insert(data.end(), n.begin(), n.end());
    }
};

TEST(Packetizer, H264AggregatesParameterSetsFragmentsLargeAndSendsOthersAlone) {
    Unit u;
    u.add(nal(0x67, 20, 0xA1));    // SPS
    u.add(nal(0x68, 5, 0xA2));     // PPS
    // Two FU bytes leave room for 1398 bytes in a payload of 1400, so the 2999 bytes after the NAL
    // header need three fragments.
    u.add(nal(0x65, 3000, 0xA3));  // IDR slice: 3 fragments at 1400
    u.add(nal(0x06, 900, 0xA4));   // SEI alone (too big to join the next run)
    // Aggregating this with the SEI would take 1 + 2 + 900 + 2 + 700 = 1605 bytes, above the
    // limit, so both travel alone.
    u.add(nal(0x41, 700, 0xA5));   // slice alone
    const auto payloads = packetizeVideo(VideoCodec::H264, u.data.data(), u.spans, 1400);
    ASSERT_EQ(payloads.size(), 6u);
    EXPECT_EQ(payloads[0].bytes[0] & 0x1F, 24);  // STAP-A
    // One aggregate header byte, then a two-byte size before either unit: 30 bytes in total.
    EXPECT_EQ(payloads[0].bytes.size(), 1u + 2 + 20 + 2 + 5);
    // 0x65 has NRI bits 0x60, and with type 28 this makes 0x7C. The real type 5 moves to the
    // second byte, next to the start and end flags.
    EXPECT_EQ(payloads[1].bytes[0], 0x60 | 28);  // FU-A keeps NRI
    EXPECT_EQ(payloads[1].bytes[1], 0x80 | 5);   // start
    EXPECT_EQ(payloads[2].bytes[1], 5);
    EXPECT_EQ(payloads[3].bytes[1], 0x40 | 5);  // end
    EXPECT_EQ(payloads[4].bytes[0], 0x06);
    EXPECT_EQ(payloads[5].bytes[0], 0x41);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        EXPECT_LE(payloads[i].bytes.size(), 1400u);
        // The marker bit belongs to the last payload of the access unit and to no other.
        EXPECT_EQ(payloads[i].marker, i + 1 == payloads.size());
    }
    // The round trip through the test's own depacketizer must give back the five units byte for
    // byte from six payloads.
    devsim_test::Depacketizer dep(false);
    for (const auto& p : payloads) dep.push(p.bytes);
    ASSERT_EQ(dep.nals.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(dep.nals[i],
                  std::vector<uint8_t>(u.data.begin() + u.spans[i].offset,
                                       u.data.begin() + u.spans[i].offset + u.spans[i].length));
    }
}

TEST(Packetizer, H265UsesApAndFuHeaders) {
    Unit u;
    u.add({0x40, 0x01, 1, 2, 3});      // VPS
    u.add({0x42, 0x01, 4, 5, 6, 7});   // SPS
    u.add({0x44, 0x01, 8});            // PPS
    auto idr = nal(0x26, 2000, 0xB1);  // IDR_W_RADL (19)
    // nal() filled the second header byte with 0xB1. It is set to layer 0 and temporal id plus one
    // of 1, as in the parameter sets above.
    idr[1] = 0x01;
    u.add(idr);
    const auto payloads = packetizeVideo(VideoCodec::H265, u.data.data(), u.spans, 1400);
    // One aggregate holds the three parameter sets. The slice has 1998 bytes after its header and
    // a fragment carries at most 1397 behind its three header bytes, so two more follow.
    ASSERT_EQ(payloads.size(), 3u);
    EXPECT_EQ((payloads[0].bytes[0] >> 1) & 0x3F, 48);
    EXPECT_EQ(payloads[0].bytes[1], 0x01);
    EXPECT_EQ((payloads[1].bytes[0] >> 1) & 0x3F, 49);
    EXPECT_EQ(payloads[1].bytes[1], 0x01);
    EXPECT_EQ(payloads[1].bytes[2], 0x80 | 19);
    EXPECT_EQ(payloads[2].bytes[2], 0x40 | 19);
    EXPECT_TRUE(payloads[2].marker);
    devsim_test::Depacketizer dep(true);
    for (const auto& p : payloads) dep.push(p.bytes);
    ASSERT_EQ(dep.nals.size(), 4u);
    // Index 3, since the three units of the aggregate come out first.
    EXPECT_EQ(dep.nals[3], idr);
}

TEST(Scrambling, BytesFromOffsetFifteenUpToEightAndTheKeyLength) {
    struct Case {
        std::size_t size, keyLength, changed;
    };
    // changed is the smallest of size - 15, 8 and the key length, and 0 when the packet ends
    // before byte 15. So 20/8 gives 5, 40/5 gives 5 and 40/16 gives 8.
    const Case cases[] = {{12, 8, 0}, {15, 8, 0}, {16, 8, 1}, {20, 8, 5},  {23, 8, 8},
                          {40, 8, 8}, {40, 5, 5}, {18, 5, 3}, {40, 16, 8}, {40, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.keyLength));
        // With a zero packet and a key of 0xFF bytes, a byte reads 0xFF exactly if it was XORed
        // once.
        std::vector<uint8_t> packet(c.size, 0x00), key(c.keyLength, 0xFF);
        scramblePacket(packet.data(), packet.size(), key.data(), key.size());
        for (std::size_t i = 0; i < c.size; ++i) {
            const bool inside = i >= 15 && i < 15 + c.changed;
            EXPECT_EQ(packet[i], inside ? 0xFF : 0x00) << i;
        }
    }
}

TEST(StreamKey, EveryLengthDecryptsBackAsAReceiverDoes) {
    // The fixed seed makes a failing length repeatable.
    std::mt19937 rng(7);
    // DES takes an eight-byte key, so this string must keep eight characters.
    const std::string kek = "40127364";
    for (std::size_t n = 1; n <= 31; ++n) {
        SCOPED_TRACE(n);
        const StreamKey k = makeStreamKey(n, {}, kek, rng);
        ASSERT_EQ(k.key.size(), n);
        const auto cipher = trelvik::crypto::base64Decode(k.encoded);
        // The cipher text is as long as the key, even when that is no multiple of the eight-byte
        // DES block: 5 bytes stay 5.
        ASSERT_EQ(cipher.size(), n);
        const auto plain = trelvik::crypto::desEcbDecryptPadded(
            reinterpret_cast<const uint8_t*>(kek.data()), cipher.data(), cipher.size());
        EXPECT_EQ(plain, k.key);
    }
}

TEST(RtspParse, RequestsFramesAndBadInput) {
    using rtsp::ParseStatus;
    struct Case {
        std::string input;
        ParseStatus status;
        std::size_t consumed;
    };
    const std::string options = "OPTIONS rtsp://h/0 RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    const std::string withBody =
        "SET_PARAMETER rtsp://h/0 RTSP/1.0\r\nContent-Length: 3\r\n\r\nabc";
    // An incomplete message consumes 0 bytes, so it can be parsed again once more have arrived.
    // The interleaved case consumes 4 + 2 = 6 bytes and leaves the request behind it. Inputs with
    // a zero byte need the explicit length, or the string would end there.
    const Case cases[] = {
        {options, ParseStatus::Request, options.size()},
        {options.substr(0, 20), ParseStatus::Incomplete, 0},
        {withBody, ParseStatus::Request, withBody.size()},
        {withBody.substr(0, withBody.size() - 1), ParseStatus::Incomplete, 0},
        {std::string("$\x01\x00\x02xy", 6) + options, ParseStatus::Interleaved, 6},
        {std::string("$\x01\x00", 3), ParseStatus::Incomplete, 0},
        {"GET / HTTP/1.1\r\n\r\n", ParseStatus::Bad, 0},
        {"DESCRIBE rtsp://h/0 RTSP/1.0\r\nContent-Length: 99999999\r\n\r\n", ParseStatus::Bad, 0},
        {"DESCRIBE rtsp://h/0 RTSP/1.0\r\nContent-Length: -1\r\n\r\n", ParseStatus::Bad, 0},
        {std::string(rtsp::kMaxRequestBytes + 10, 'A'), ParseStatus::Bad, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 40));
        rtsp::Request req;
        // Starting at 99 shows that the parser really writes the count, including the 0 for
        // incomplete input.
        std::size_t used = 99;
        EXPECT_EQ(rtsp::parseMessage(c.input, &req, &used), c.status);
        // On bad input the count is left unchecked.
        if (c.status != ParseStatus::Bad) {
            EXPECT_EQ(used, c.consumed);
        }
    }
    rtsp::Request req;
    std::size_t used = 0;
    ASSERT_EQ(rtsp::parseMessage(withBody, &req, &used), ParseStatus::Request);
    EXPECT_EQ(req.method, "SET_PARAMETER");
    EXPECT_EQ(req.body, "abc");
    EXPECT_EQ(req.header("content-length").value_or(""), "3");
}

TEST(RtspUrl, SelectorAndTrack) {
    const std::pair<const char*, int> selectors[] = {
        {"rtsp://127.0.0.1:554/0", 0},
        {"rtsp://127.0.0.1:554/11/", 11},
        {"rtsp://h/20/trackID=1", 20},
        {"rtsp://h:1/3?x=1", 3},
        {"rtsp://h/", -1},
        {"rtsp://h", -1},
        {"rtsp://h/abc", -1},
        {"rtsp://h/1a", -1},
    };
    // The first path segment must be a number as a whole: "1a" gives -1 instead of 1. A trailing
    // slash, a track or a query after it does not matter.
    for (const auto& [url, sel] : selectors) EXPECT_EQ(rtsp::selectorOfUrl(url), sel) << url;
    EXPECT_EQ(rtsp::trackOfUrl("rtsp://h/0/trackID=1"), 1);
    EXPECT_EQ(rtsp::trackOfUrl("rtsp://h/0/"), -1);
    // A track number of 99 is refused just like a missing one.
    EXPECT_EQ(rtsp::trackOfUrl("rtsp://h/0/trackID=99"), -1);
}

TEST(RtspAuthParams, QuotedAndBareValues) {
    // The realm has a comma inside its quotes, so a parser that simply splits at commas would cut
    // it short. nonce, qop and nc come without quotes.
    const std::string p =
        "username=\"admin\", realm=\"R, x\", nonce=abc, uri=\"rtsp://h/0\", qop=auth, nc=00000001";
    EXPECT_EQ(rtsp::digestParam(p, "username"), "admin");
    EXPECT_EQ(rtsp::digestParam(p, "realm"), "R, x");
    EXPECT_EQ(rtsp::digestParam(p, "nonce"), "abc");
    EXPECT_EQ(rtsp::digestParam(p, "qop"), "auth");
    EXPECT_EQ(rtsp::digestParam(p, "nc"), "00000001");
    // An absent name gives an empty string, and nonce must not be taken for cnonce.
    EXPECT_EQ(rtsp::digestParam(p, "cnonce"), "");
}

TEST(Cgi, ResolutionListHoldsTheStreamSizeAtItsIndex) {
    const struct {
        int w, h, index;
    } cases[] = {{1920, 1080, 0}, {640, 360, 3}, {320, 180, 5}, {800, 600, 2}, {100, 50, 6}};
    for (const auto& c : cases) {
        // Starts at -1 so that an index left unset would show.
        int index = -1;
        const std::string list = http::resolutionList(c.w, c.h, &index);
        EXPECT_EQ(index, c.index) << list;
        // Item `index` of the ";"-terminated list is WxH.
        std::size_t pos = 0;
        // Moves just past the next semicolon in each step, so index 3 skips three items.
        for (int i = 0; i < index; ++i) pos = list.find(';', pos) + 1;
        EXPECT_EQ(list.substr(pos, list.find(';', pos) - pos),
                  std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(list.back(), ';');
    }
}

TEST(Cgi, ImageParametersRejectOutOfRangeValues) {
    DeviceConfig config;
    DeviceContext ctx(config);
    // The answer has one line per parameter in query order, and a refused value does not stop the
    // ones after it.
    EXPECT_EQ(http::vbPage("brightness=300&contrast=-1&saturation=abc&sharpness=7", ctx),
              "brightness=ERROR\ncontrast=ERROR\nsaturation=ERROR\nsharpness=OK\n");
    // The refused 300 left the brightness at 128, while the valid sharpness from the same query
    // was stored.
    EXPECT_EQ(ctx.image.get().brightness, 128);
    EXPECT_EQ(ctx.image.get().sharpness, 7);
    EXPECT_EQ(http::vbPage("imageparadefault=0", ctx), "imageparadefault=ERROR\n");
    EXPECT_EQ(http::vbPage("nosuchthing&", ctx), "nosuchthing=ERROR\n");
}

TEST(Options, FaultsAndSettings) {
    DeviceConfig c;
    bool help = false;
    std::string error;
    // --fault may be repeated, and the settings add up in one config.
    ASSERT_TRUE(parseOptions(
        {"--rtsp-port", "8554", "--auth", "basic", "--no-key", "--fault", "stall=12", "--fault",
         "reset=3", "--fault", "refuse-http", "--fault", "interleaved-huge=2", "--key-length", "5"},
        &c, &help, &error))
        << error;
    EXPECT_EQ(c.rtspPort, 8554);
    EXPECT_EQ(c.rtspAuth, AuthMode::Basic);
    EXPECT_FALSE(c.streamKeyEnabled);
    EXPECT_EQ(c.streamKeyLength, 5u);
    EXPECT_EQ(c.faults.stallAfterFrames, 12);
    // "reset=3" sets two fields: the frame count here and the way of closing below.
    EXPECT_EQ(c.faults.closeAfterFrames, 3);
    EXPECT_EQ(c.faults.closeMode, CloseMode::Reset);
    EXPECT_EQ(c.faults.http.refuse, RefuseMode::CloseListener);
    EXPECT_EQ(c.faults.interleavedLength, LengthLie::Huge);
    EXPECT_EQ(c.faults.interleavedLieAtFrame, 2);
    // In turn: a port above 65535, an unknown fault, an unknown mode, a key length of 32 and an
    // option without its value.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--rtsp-port", "70000"},
                                                {"--fault", "nonsense"},
                                                {"--auth", "ntlm"},
                                                {"--key-length", "32"},
                                                {"--media"}}) {
        // A fresh config for each list, so nothing carries over from the one before.
        DeviceConfig d;
        EXPECT_FALSE(parseOptions(bad, &d, &help, &error)) << bad[0];
    }
}

#ifdef DEVSIM_HAVE_COMMAND
TEST(Options, CommandPortFaultsAndCatalogue) {
    DeviceConfig c;
    bool help = false;
    std::string error;
    ASSERT_TRUE(parseOptions(
        {"--fault", "command-huge-length=3", "--fault", "talk-busy", "--catalogue-hours", "5"}, &c,
        &help, &error))
        << error;
    EXPECT_EQ(c.command.faults.mode, CommandFault::HugeLength);
    EXPECT_EQ(c.command.faults.afterMessages, 3u);
    EXPECT_TRUE(c.command.talkBusy);
    // The span is kept in seconds: 5 hours make 18000.
    EXPECT_EQ(c.command.catalogueEnd - c.command.catalogueStart, 5u * 3600);
    DeviceConfig d;
    // The count after "=" must be a number.
    EXPECT_FALSE(parseOptions({"--fault", "command-close=x"}, &d, &help, &error));
}
#endif

}  // namespace
