// The conversions between the stream description records: the player gets a live record byte for
// byte, the host's block carries the named fields and zeros elsewhere (never the header's mode or
// its reserved bytes), and a recorded stream's record becomes a paced player record with its
// frame time.
#include "session/stream_info.h"

#include <gtest/gtest.h>

#include <cstring>

#include "wire/record_wire.h"

namespace {

using namespace rtsp_access;

// A header whose every byte is set, then the named fields: what is not named must not come
// through where the target has zeros.
StreamHeader FilledHeader() {
    StreamHeader header;
    std::memset(&header, 0xA5, sizeof header);
    header.videoCodec = 150;
    header.audioCodec = 36;
    header.frameRate = 30;
    header.width = 1920;
    header.height = 1080;
    header.kind = 2;
    header.mode = ORV_MODE_LIVE;
    return header;
}

TEST(StreamInfo, PlayerTakesTheLiveRecordByteForByte) {
    const StreamHeader header = FilledHeader();
    const OrvStreamInfo info = PlayerInfoOf(header);
    EXPECT_EQ(0, std::memcmp(&info, &header, sizeof info));
    EXPECT_EQ(ORV_MODE_LIVE, info.mode);
    EXPECT_EQ(1080, info.height);
}

TEST(StreamInfo, HostBlockHasTheNamedFieldsAndZerosElsewhere) {
    const StreamInfoBlock block = HostBlockOf(FilledHeader());
    StreamInfoBlock expected;
    std::memset(&expected, 0, sizeof expected);
    expected.videoCodec = 150;
    expected.audioCodec = 36;
    expected.frameRate = 30;
    expected.width = 1920;
    expected.height = 1080;
    expected.kind = 2;
    EXPECT_EQ(0, std::memcmp(&block, &expected, sizeof block));
}

TEST(StreamInfo, RecordedStreamIsPacedWithItsFrameTime) {
    StreamInfoRecord record;
    record.videoCodec = 96;
    record.audioCodec = 1;
    record.frameRate = 25;
    record.width = 704;
    record.height = 576;
    record.timeMs = 0x01020304;
    record.kind = 1;
    record.reserved6 = 7;  // reserved on the wire: not handed on
    record.reserved20 = 9;
    const OrvStreamInfo info = PlayerInfoOf(record);
    OrvStreamInfo expected{};
    expected.videoCodec = 96;
    expected.audioCodec = 1;
    expected.frameRate = 25;
    expected.width = 704;
    expected.height = 576;
    expected.timeMs = 0x01020304;
    expected.kind = 1;
    expected.mode = ORV_MODE_PACED;
    EXPECT_EQ(0, std::memcmp(&info, &expected, sizeof info));
}

}  // namespace
