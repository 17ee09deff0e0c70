#include "live/descrambler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"

namespace {

using live_test::LogCapture;
using rtsp_access::PacketDescrambler;
using rtsp_access::StreamKey;

const StreamKey kKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};
constexpr uint32_t kSsrc = 0x12345678;
constexpr unsigned kPt = 96;

// An RTP packet of `size` bytes (header plus a payload counting up from 0x40).
std::vector<uint8_t> Packet(uint16_t seq, std::size_t size, uint32_t ssrc = kSsrc,
                            unsigned pt = kPt) {
    std::vector<uint8_t> p(size, 0);
    if (size >= 12) {
        p[0] = 0x80;
        p[1] = static_cast<uint8_t>(0x80 | pt);
        p[2] = static_cast<uint8_t>(seq >> 8);
        p[3] = static_cast<uint8_t>(seq);
        p[4] = 0xAB;  // timestamp
        p[8] = static_cast<uint8_t>(ssrc >> 24);
        p[9] = static_cast<uint8_t>(ssrc >> 16);
        p[10] = static_cast<uint8_t>(ssrc >> 8);
        p[11] = static_cast<uint8_t>(ssrc);
    }
    for (std::size_t i = 12; i < size; ++i) p[i] = static_cast<uint8_t>(0x40 + i);
    return p;
}

// What the device sends: the first min(size - 15, 8, key length) bytes from byte 15 XORed.
std::vector<uint8_t> Scrambled(std::vector<uint8_t> p, const StreamKey& key) {
    for (std::size_t i = 0; i < 8 && i < key.size() && 15 + i < p.size(); ++i) p[15 + i] ^= key[i];
    return p;
}

void Handle(PacketDescrambler& d, std::vector<uint8_t>& p) {
    d.HandlePacket(p.data(), p.size(), p.data());
}

TEST(Descrambler, FirstPacketLearnsSourceAndIsDescrambled) {
    LogCapture log;
    PacketDescrambler d(kKey, kPt);
    const std::vector<uint8_t> plain = Packet(4711, 1400);
    std::vector<uint8_t> p = Scrambled(plain, kKey);
    ASSERT_NE(p, plain);
    Handle(d, p);
    EXPECT_EQ(p, plain);
    EXPECT_EQ(d.SourceId(), kSsrc);
    EXPECT_EQ(d.SourceIdRaw(), *reinterpret_cast<const uint32_t*>(plain.data() + 8));
    EXPECT_EQ(d.ExpectedSequence(), 4711);
    EXPECT_EQ(log.Count("rtp size:1400\n"), 1);
    EXPECT_EQ(log.Count("Init Src ID:305419896, packet seq ID:4711\n"), 1);
}

TEST(Descrambler, BytesDescrambledBySize) {
    struct Case {
        std::size_t size;
        std::size_t changed;  // bytes from offset 15 that the device scrambled
        const char* line;     // the line about the size, "" for none
    };
    const Case cases[] = {
        {12, 0, "Dec size less than 0, size:12\n"},
        {15, 0, "Dec size less than 0, size:15\n"},
        {16, 1, "Dec small pkt:1\n"},
        {22, 7, "Dec small pkt:7\n"},
        {23, 8, ""},
        {1400, 8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        LogCapture log;
        PacketDescrambler d(kKey, kPt);
        const std::vector<uint8_t> plain = Packet(1, c.size);
        std::vector<uint8_t> p = Scrambled(plain, kKey);
        Handle(d, p);
        EXPECT_EQ(p, plain);
        if (*c.line) {
            EXPECT_EQ(log.Count(c.line), 1);
        }
        EXPECT_EQ(log.CountContaining("Dec small pkt"), c.changed > 0 && c.changed < 8 ? 1 : 0);
        EXPECT_EQ(log.CountContaining("Dec size less than 0"), c.changed == 0 ? 1 : 0);
    }
}

TEST(Descrambler, ShortKeyLimitsTheBytes) {
    const StreamKey shortKey = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5};
    PacketDescrambler d(shortKey, kPt);
    const std::vector<uint8_t> plain = Packet(9, 200);
    std::vector<uint8_t> p = plain;
    for (std::size_t i = 0; i < 5; ++i) p[15 + i] ^= shortKey[i];
    Handle(d, p);
    EXPECT_EQ(p, plain);  // bytes 20..22 were never touched
}

TEST(Descrambler, InOrderStreamNeedsNoSearch) {
    LogCapture log;
    PacketDescrambler d(kKey, kPt);
    for (uint16_t seq = 65530; seq != 10; ++seq) {  // across the wrap of the sequence number
        const std::vector<uint8_t> plain = Packet(seq, 300 + seq % 7);
        std::vector<uint8_t> p = Scrambled(plain, kKey);
        Handle(d, p);
        ASSERT_EQ(p, plain) << seq;
    }
    EXPECT_EQ(log.CountContaining("Re find"), 0);
    EXPECT_EQ(log.CountContaining("Refind"), 0);
    EXPECT_EQ(d.ExpectedSequence(), 9);
}

// A TCP packet read in two pieces: the handler sees only the second piece and finds the true
// header before it, inside the same receive buffer.
TEST(Descrambler, PacketReadInTwoPiecesIsFoundAgain) {
    for (std::size_t firstPiece : {1u, 5u, 11u, 12u, 20u, 700u, 1399u}) {
        SCOPED_TRACE(firstPiece);
        LogCapture log;
        PacketDescrambler d(kKey, kPt);
        std::vector<uint8_t> first = Scrambled(Packet(100, 64), kKey);
        Handle(d, first);

        // Receive buffer: "$" framing, the packet.
        const std::vector<uint8_t> plain = Packet(101, 1400);
        std::vector<uint8_t> buffer = {'$', 0, 0x05, 0x78};
        const std::vector<uint8_t> wire = Scrambled(plain, kKey);
        buffer.insert(buffer.end(), wire.begin(), wire.end());
        uint8_t* packetStart = buffer.data() + 4;
        d.HandlePacket(packetStart + firstPiece, plain.size() - firstPiece, buffer.data());
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), packetStart));
        EXPECT_EQ(log.Count("Refind happend, seq num:101, real size:1400\n"), 1);
    }
}

TEST(Descrambler, BytesBeforeTheWritableStartStay) {
    PacketDescrambler d(kKey, kPt);
    std::vector<uint8_t> first = Scrambled(Packet(1, 64), kKey);
    Handle(d, first);
    const std::vector<uint8_t> plain = Packet(2, 100);
    std::vector<uint8_t> buffer = Scrambled(plain, kKey);
    const std::vector<uint8_t> wire = buffer;
    uint8_t* piece = buffer.data() + 18;  // bytes 15..17 belong to an earlier read
    d.HandlePacket(piece, buffer.size() - 18, buffer.data(), piece);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buffer[i], i < 18 ? wire[i] : plain[i]);
    }
}

TEST(Descrambler, SearchStopsAtTheBufferStart) {
    LogCapture log;
    PacketDescrambler d(kKey, kPt);
    std::vector<uint8_t> first = Scrambled(Packet(1, 64), kKey);
    Handle(d, first);
    // The piece's true header lies before the buffer start the handler is given: not found,
    // the piece is taken as the packet (and, at 30 bytes, its bytes 15..22 are XORed).
    std::vector<uint8_t> whole = Scrambled(Packet(2, 100), kKey);
    std::vector<uint8_t> piece(whole.begin() + 70, whole.end());
    const std::vector<uint8_t> before = piece;
    d.HandlePacket(piece.data(), piece.size(), piece.data());
    EXPECT_EQ(log.Count("Re find packet head false: not found corret SRC ID\n"), 1);
    for (std::size_t i = 0; i < piece.size(); ++i) {
        EXPECT_EQ(piece[i], i >= 15 && i < 23 ? before[i] ^ kKey[i - 15] : before[i]) << i;
    }
}

TEST(Descrambler, ConflictingHeaderIsLoggedAndSearchGoesOn) {
    LogCapture log;
    PacketDescrambler d(kKey, kPt);
    std::vector<uint8_t> first = Scrambled(Packet(7, 64), kKey);
    Handle(d, first);
    // Buffer: an old packet (seq 3) of the same source, then the packet (seq 8) read in two
    // pieces of 30 and 70 bytes.
    std::vector<uint8_t> buffer = Packet(3, 40);
    const std::vector<uint8_t> plain = Packet(8, 100);
    const std::vector<uint8_t> wire = Scrambled(plain, kKey);
    buffer.insert(buffer.end(), wire.begin(), wire.end());
    uint8_t* packetStart = buffer.data() + 40;
    d.HandlePacket(packetStart + 30, 70, buffer.data());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), packetStart));
    EXPECT_EQ(log.Count("Refind happend, seq num:8, real size:100\n"), 1);
    EXPECT_EQ(log.Count("Conflict src ID bit i:-70, seq ID:3\n"), 0);  // true header is nearer
    // Now a piece whose search meets the old header first: the old packet's header is nearer.
    LogCapture log2;
    std::vector<uint8_t> buffer2 = Packet(3, 40);
    std::vector<uint8_t> plain2 = Packet(9, 100);
    // Next expected is 9; put the old packet right before a piece of 20 bytes of packet 9,
    // whose header sits 80 bytes before that piece.
    std::vector<uint8_t> wire2 = Scrambled(plain2, kKey);
    std::vector<uint8_t> b2(wire2.begin(), wire2.begin() + 80);
    b2.insert(b2.end(), buffer2.begin(), buffer2.end());  // old header at 80
    b2.insert(b2.end(), wire2.begin() + 80, wire2.end());
    // The piece starts at 120: the old header is 40 back, packet 9's header 120 back.
    d.HandlePacket(b2.data() + 120, 20, b2.data());
    EXPECT_EQ(log2.Count("Conflict src ID bit i:-40, seq ID:3\n"), 1);
    EXPECT_EQ(log2.Count("Refind happend, seq num:9, real size:140\n"), 1);
}

TEST(Descrambler, OtherSourceIsDescrambledAsGivenAndLearnedSourceStays) {
    LogCapture log;
    PacketDescrambler d(kKey, kPt);
    std::vector<uint8_t> first = Scrambled(Packet(1, 64), kKey);
    Handle(d, first);
    const std::vector<uint8_t> plain = Packet(2, 500, 0xCAFEBABE);
    std::vector<uint8_t> p = Scrambled(plain, kKey);
    Handle(d, p);
    EXPECT_EQ(p, plain);
    EXPECT_EQ(d.SourceId(), kSsrc);
    EXPECT_EQ(log.Count("Re find packet head false: not found corret SRC ID\n"), 1);
}

// One lost UDP packet gives one line: the count goes on from the packet after the gap, and the
// packets after it need no search. A packet of another source never moves the count.
TEST(Descrambler, LostUdpPacketGivesOneLineAndTheCountGoesOnFromTheNextPacket) {
    struct Case {
        const char* name;
        std::vector<uint16_t> sequences;
        std::vector<uint32_t> sources;  // per packet; kSsrc where empty
        uint16_t expected;              // expected number after the last packet
        int notFoundLines;
    };
    const Case cases[] = {
        {"one lost", {10, 11, 13, 14, 15}, {}, 15, 1},
        {"two gaps", {10, 12, 13, 20, 21, 22}, {}, 22, 2},
        {"across the wrap", {65534, 65535, 1, 2}, {}, 2, 1},
        {"other source between", {10, 11, 12, 13}, {kSsrc, kSsrc, 0xCAFEBABE, kSsrc}, 13, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        PacketDescrambler d(kKey, kPt);
        // The sink is set anew after each packet, so that the log's once-a-second limit on a
        // repeated line does not hide the lines the packets gave.
        int notFound = 0;
        for (std::size_t i = 0; i < c.sequences.size(); ++i) {
            const uint32_t source = c.sources.empty() ? kSsrc : c.sources[i];
            const std::vector<uint8_t> plain = Packet(c.sequences[i], 1200, source);
            std::vector<uint8_t> p = Scrambled(plain, kKey);
            Handle(d, p);
            EXPECT_EQ(p, plain) << c.sequences[i];
            notFound += log.Count("Re find packet head false: not found corret SRC ID\n");
            log.Restart();
        }
        EXPECT_EQ(d.ExpectedSequence(), c.expected);
        EXPECT_EQ(notFound, c.notFoundLines);
        EXPECT_EQ(d.SourceId(), kSsrc);
    }
}

TEST(Descrambler, WrongPayloadTypeIsLoggedOnly) {
    LogCapture log;
    PacketDescrambler d(kKey, kPt);
    const std::vector<uint8_t> plain = Packet(1, 100, kSsrc, 97);
    std::vector<uint8_t> p = Scrambled(plain, kKey);
    Handle(d, p);
    EXPECT_EQ(p, plain);
    EXPECT_EQ(log.Count("Playload type err:97\n"), 1);
}

TEST(Descrambler, PieceShorterThanAHeaderBeforeLearningIsLeftAlone) {
    PacketDescrambler d(kKey, kPt);
    std::vector<uint8_t> p = {0x80, 0xE0, 0, 1, 0, 0, 0};
    const std::vector<uint8_t> before = p;
    Handle(d, p);
    EXPECT_EQ(p, before);
    EXPECT_EQ(d.SourceId(), 0u);
}

}  // namespace
