// The conversions between the stream description records: the player gets a live record byte for
// byte, the host's block carries the named fields and the frame's presentation time and zeros
// elsewhere (never the header's mode or its reserved bytes), and a recorded stream's record
// becomes a paced player record with its frame time.
#include "session/stream_info.h"

#include <gtest/gtest.h>

#include <cstring>

#include "wire/record_wire.h"

namespace {

using namespace rtsp_access;

// Gives a record of any of the four kinds the same description.
template <typename Record>
Record& Described(Record& record) {
    record.videoCodec = 150;
    record.audioCodec = 36;
    record.frameRate = 30;
    record.width = 1920;
    record.height = 1080;
    record.kind = 2;
    return record;
}

template <typename Record>
Record Zeroed() {
    Record record;
    std::memset(&record, 0, sizeof record);
    return record;
}

// A header whose every byte is set before the description: what is not named must not come
// through where the target has zeros.
StreamHeader FilledHeader() {
    StreamHeader header;
    std::memset(&header, 0xA5, sizeof header);
    Described(header).mode = ORV_MODE_LIVE;
    return header;
}

TEST(StreamInfo, PlayerTakesTheLiveRecordByteForByte) {
    const StreamHeader header = FilledHeader();
    const OrvStreamInfo info = PlayerInfoOf(header);
    EXPECT_EQ(0, std::memcmp(&info, &header, sizeof info));
    EXPECT_EQ(ORV_MODE_LIVE, info.mode);
}

TEST(StreamInfo, HostBlockHasTheNamedFieldsAndZerosElsewhere) {
    StreamHeader header = FilledHeader();
    SetPresentationTime(header, 0x0001020304050607ull);
    const StreamInfoBlock block = HostBlockOf(header);
    StreamInfoBlock expected = Zeroed<StreamInfoBlock>();
    Described(expected);
    expected.timeUsLow = 0x04050607u;
    expected.timeUsHigh = 0x00010203u;
    EXPECT_EQ(0, std::memcmp(&block, &expected, sizeof block));
    // The player reads the same time from its record's bytes 20 to 27.
    const OrvStreamInfo info = PlayerInfoOf(header);
    EXPECT_EQ(info.timeUsLow, 0x04050607u);
    EXPECT_EQ(info.timeUsHigh, 0x00010203u);
    EXPECT_EQ(PresentationTimeOf(header), 0x0001020304050607ull);
}

TEST(StreamInfo, RecordedStreamIsPacedWithItsFrameTime) {
    StreamInfoRecord record;
    Described(record).timeMs = 0x01020304;
    record.reserved6 = 7;  // reserved on the wire: not handed on
    record.reserved20 = 9;
    const OrvStreamInfo info = PlayerInfoOf(record);
    OrvStreamInfo expected = Zeroed<OrvStreamInfo>();
    Described(expected).timeMs = 0x01020304;
    expected.mode = ORV_MODE_PACED;
    EXPECT_EQ(0, std::memcmp(&info, &expected, sizeof info));
}

}  // namespace
