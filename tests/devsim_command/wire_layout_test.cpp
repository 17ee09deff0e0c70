// The shared wire headers put every field at its documented offset, little-endian, and decode
// what they encode. Checked against literal offsets, not against the structs themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wire/command_protocol.h"
#include "wire/record_wire.h"

namespace {

using namespace rtsp_access;

// Neither helper checks bounds; the offsets are literals that must fit the buffer in the test.
uint32_t at32(const uint8_t* b, size_t o) { return getLe32(b + o); }
uint16_t at16(const uint8_t* b, size_t o) { return getLe16(b + o); }

TEST(WireLayout, CommandHeaderIsLengthThenCodeLittleEndian) {
    uint8_t b[kCommandHeaderSize];
    encodeCommandHeader({20, cmd::kPictureSearch}, b);
    // The length 20 is 0x14 in the first byte, and the code 0x0001006D is stored lowest byte first
    // as 6D 00 01 00.
    const uint8_t expected[] = {20, 0, 0, 0, 0x6D, 0x00, 0x01, 0x00};
    EXPECT_EQ(0, std::memcmp(b, expected, sizeof(b)));
    CommandHeader h;
    EXPECT_TRUE(decodeCommandHeader(b, sizeof(b), h));
    EXPECT_EQ(h.length, 20u);
    EXPECT_EQ(h.command, cmd::kPictureSearch);
    EXPECT_FALSE(decodeCommandHeader(b, 7, h)) << "fewer than 8 bytes";
    // A null buffer is refused even though the stated size would be enough.
    EXPECT_FALSE(decodeCommandHeader(nullptr, 8, h));
}

TEST(WireLayout, RecordFileHeaderFields) {
    RecordFileHeader h;
    // The fields get values that differ from each other, so two fields swapped by the encoder
    // would show up at the wrong offsets.
    h.videoCodec = 150;
    h.audioType = 37;
    h.frameRate = 25;
    h.keyInterval = 50;
    h.width = 1920;
    h.height = 1080;
    h.startTime = 0x11223344;
    h.endTime = 0x55667788;
    h.audioSampleRate = 16000;
    h.audioChannels = 1;
    h.audioBits = 16;
    h.channel = 3;
    h.recordType = 47;
    h.videoFrames = 250;
    h.durationMs = 10000;
    h.dataSize = 0xA0B0C0D0;
    h.version = kRecordFileHeaderVersion;
    uint8_t b[kRecordFileHeaderSize];
    // Filling the buffer with 0xEE first proves that the encoder itself writes the zeros checked
    // from byte 52 on, rather than leaving old memory there.
    std::memset(b, 0xEE, sizeof(b));
    encodeRecordFileHeader(h, b);
    EXPECT_EQ(at16(b, 0), 150);
    EXPECT_EQ(at16(b, 2), 37);
    EXPECT_EQ(at16(b, 4), 25);
    EXPECT_EQ(at16(b, 6), 50);
    EXPECT_EQ(at16(b, 8), 1920);
    EXPECT_EQ(at16(b, 10), 1080);
    // The lowest byte of 0x11223344 is 0x44 and must come first. The next check could not show
    // this alone, because it reads through the library's own getLe32.
    EXPECT_EQ(b[12], 0x44) << "little-endian";
    EXPECT_EQ(at32(b, 12), 0x11223344u);
    EXPECT_EQ(at32(b, 16), 0x55667788u);
    EXPECT_EQ(at32(b, 20), 16000u);
    EXPECT_EQ(at16(b, 24), 1);
    EXPECT_EQ(at16(b, 26), 16);
    EXPECT_EQ(at32(b, 28), 3u);
    EXPECT_EQ(at32(b, 32), 47u);
    EXPECT_EQ(at32(b, 36), 250u);
    EXPECT_EQ(at32(b, 40), 10000u);
    EXPECT_EQ(at32(b, 44), 0xA0B0C0D0u);
    EXPECT_EQ(at32(b, 48), kRecordFileHeaderVersion);
    for (size_t i = 52; i < kRecordFileHeaderSize; ++i) EXPECT_EQ(b[i], 0) << i;
    RecordFileHeader back;
    ASSERT_TRUE(decodeRecordFileHeader(b, sizeof(b), back));
    EXPECT_EQ(0, std::memcmp(&back, &h, sizeof(h)));
    // A buffer of 67 bytes is too short for this header and must be refused.
    EXPECT_FALSE(decodeRecordFileHeader(b, 67, back));
}

TEST(WireLayout, MediaFrameHeaderFields) {
    MediaFrameHeader h;
    h.kind = kFrameKindAudio;
    h.dataLength = 160;
    h.codec = kWireAudioAlaw;
    h.frameRate = 0;
    h.sequence = 7;
    h.timeMs = 140;
    h.deviceTime = 1699920000;
    h.width = 8000;
    h.height = 1;
    h.flags = kFrameFlagKey;
    uint8_t b[kMediaFrameHeaderSize];
    encodeMediaFrameHeader(h, b);
    // The expected values are written as plain numbers, here 1 for the kind and 19 for the codec,
    // so a changed constant in the header fails the test too.
    EXPECT_EQ(at32(b, 0), 1u);
    EXPECT_EQ(at32(b, 4), 160u);
    EXPECT_EQ(at16(b, 8), 19);
    EXPECT_EQ(at32(b, 12), 7u);
    EXPECT_EQ(at32(b, 16), 140u) << "frame time at 16";
    EXPECT_EQ(at32(b, 20), 1699920000u);
    EXPECT_EQ(at16(b, 24), 8000);
    EXPECT_EQ(at16(b, 26), 1);
    EXPECT_EQ(b[28], kFrameFlagKey);
    // The bytes are combined with OR, so the result is 0 only when all three are 0.
    EXPECT_EQ(b[29] | b[30] | b[31], 0);
    MediaFrameHeader back;
    ASSERT_TRUE(decodeMediaFrameHeader(b, sizeof(b), back));
    EXPECT_EQ(back.kind, h.kind);
    EXPECT_EQ(back.dataLength, h.dataLength);
    EXPECT_EQ(back.timeMs, h.timeMs);
    EXPECT_EQ(back.flags, h.flags);
}

TEST(WireLayout, StreamInfoRecordMatchesThePlayersFirst24Bytes) {
    StreamInfoRecord r;
    r.videoCodec = 96;
    r.audioCodec = 1;
    r.frameRate = 25;
    r.width = 640;
    r.height = 360;
    r.timeMs = 123456;
    r.kind = kInfoKindStreamStart;
    uint8_t b[kStreamInfoRecordSize];
    encodeStreamInfoRecord(r, b);
    EXPECT_EQ(at16(b, 0), 96);
    EXPECT_EQ(at16(b, 2), 1);
    EXPECT_EQ(at16(b, 4), 25);
    // Nothing above sets the two bytes at offset 6, and they must be encoded as zero.
    EXPECT_EQ(at16(b, 6), 0);
    EXPECT_EQ(at16(b, 8), 640);
    EXPECT_EQ(at16(b, 10), 360);
    EXPECT_EQ(at32(b, 12), 123456u);
    EXPECT_EQ(at16(b, 16), 2);
    // The last six bytes of the 24 must be zero as well; combining the two reads checks them at
    // once.
    EXPECT_EQ(at16(b, 18) | at32(b, 20), 0u);
    StreamInfoRecord back;
    ASSERT_TRUE(decodeStreamInfoRecord(b, sizeof(b), back));
    EXPECT_EQ(0, std::memcmp(&back, &r, sizeof(r)));
}

TEST(WireLayout, ControlPayloadsAndRecordEntry) {
    uint8_t t[kTimeDownloadSize];
    encodeTimeDownload({2, 19, 1000, 2000}, t);
    EXPECT_EQ(at32(t, 0), 2u);
    EXPECT_EQ(at32(t, 4), 19u);
    EXPECT_EQ(at32(t, 8), 1000u);
    EXPECT_EQ(at32(t, 12), 2000u);
    EXPECT_EQ(decodeTimeDownload(t).end, 2000u);

    uint8_t s[kStreamRequestSize];
    // The 0xEE pattern makes sure the twelve bytes after the speed are really cleared by the
    // encoder.
    std::memset(s, 0xEE, sizeof(s));
    encodeStreamRequest(kSpeedHalf, s);
    // Half speed travels as the number 255.
    EXPECT_EQ(at32(s, 0), 255u);
    EXPECT_EQ(at32(s, 4) | at32(s, 8) | at32(s, 12), 0u);

    uint8_t c[kStreamControlSize];
    // The name is 300 characters long and has to be cut. It starts at offset 4, so 255 characters
    // fill offsets 4 to 258 and the terminator lands at 4 + 255 = 259.
    encodeStreamControl(kStreamControlDownload, std::string(300, 'x'), c);
    EXPECT_EQ(at32(c, 0), 2u);
    EXPECT_EQ(c[4], 'x');
    EXPECT_EQ(c[258], 'x');
    EXPECT_EQ(c[259], 0) << "the name stays NUL-terminated";

    DeviceRecordEntry e;
    e.nameA = 1;
    e.nameB = 5;
    e.recordType = 5;
    e.start = 1699920000;
    e.end = 1699920010;
    // The last two name parts repeat the start and end times, so the same numbers are expected at
    // offsets 8 and 16, and at 12 and 20.
    e.nameC = e.start;
    e.nameD = e.end;
    e.beginOffset = 100;
    e.endOffset = 900;
    uint8_t b[kDeviceRecordEntrySize];
    encodeDeviceRecordEntry(e, b);
    EXPECT_EQ(at16(b, 0), 1);
    EXPECT_EQ(at16(b, 2), 5);
    EXPECT_EQ(at16(b, 4), 5);
    EXPECT_EQ(at32(b, 8), 1699920000u);
    EXPECT_EQ(at32(b, 12), 1699920010u);
    EXPECT_EQ(at32(b, 16), 1699920000u);
    EXPECT_EQ(at32(b, 20), 1699920010u);
    EXPECT_EQ(at32(b, 24), 100u);
    EXPECT_EQ(at32(b, 28), 900u);
    // The file name is rebuilt from a decoded entry: four decimal numbers joined by underscores,
    // here 1, 5, the start and the end time.
    EXPECT_EQ(recordFileName(decodeDeviceRecordEntry(b)), "1_5_1699920000_1699920010");
}

}  // namespace
