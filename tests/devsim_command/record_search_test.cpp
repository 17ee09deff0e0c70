// Record search, day status and range status over a known catalogue: 10-second recordings of the
// 640x360 clip back to back, types 2, 5, 46, 47 in turn.
#include <gtest/gtest.h>

#include "wire/record_wire.h"
#include "wire_client.h"

namespace devsim_test {
namespace {

using namespace rtsp_access;

// Callers count channels from 0 and the wire counts from 1, so the shift is made here and nowhere
// else. The day and range status requests use the same layout.
std::vector<uint8_t> searchPayload(uint32_t start, uint32_t end, uint32_t channel, uint32_t type) {
    return le32s({start, end, channel + 1, type, 0});
}

// `ended` tells a search that finished, even with no entries, from one whose connection stopped
// answering.
struct SearchReply {
    std::vector<DeviceRecordEntry> entries;
    std::vector<size_t> perMessage;
    bool ended = false;
};

// Sends one search and decodes entries until the end message. Reading up to that message leaves
// the connection ready for the next search, which several tests do on one client.
SearchReply search(WireClient& c, uint32_t start, uint32_t end, uint32_t channel, uint32_t type) {
    SearchReply r;
    EXPECT_TRUE(c.send(cmd::kSearchRecords, searchPayload(start, end, channel, type)));
    Message m;
    while (c.readMessage(m)) {
        if (m.code == cmd::kSearchEnd) {
            EXPECT_EQ(m.length, 0u);
            r.ended = true;
            break;
        }
        EXPECT_EQ(m.code, cmd::kSearchResults);
        EXPECT_EQ(m.length % kDeviceRecordEntrySize, 0u);
        r.perMessage.push_back(m.length / kDeviceRecordEntrySize);
        for (size_t i = 0; i + kDeviceRecordEntrySize <= m.payload.size();
             i += kDeviceRecordEntrySize)
            r.entries.push_back(decodeDeviceRecordEntry(m.payload.data() + i));
    }
    return r;
}

TEST(RecordSearch, ListsOverlappingRecordingsSplitAcrossMessages) {
    auto cfg = CommandPortConfig();
    cfg.channels = 2;
    cfg.clips = {devsim::standardClips()[0], devsim::standardClips()[1]};
    // Small enough to force a split: the 31 entries below come as 16 and 15.
    cfg.entriesPerMessage = 16;
    RunningService s = startService(cfg);
    ASSERT_GT(s.port, 0) << s.service->loadError();
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    // Recordings start every 10 s; [100, 400] overlaps those starting at 100 to 400 (the one
    // ending exactly at 100 does not overlap).
    const SearchReply r = search(c, kDay0 + 100, kDay0 + 400, 1, 19);
    ASSERT_TRUE(r.ended);
    // Starts run from 100 to 400 in steps of 10, both ends included: 300 / 10 + 1 = 31.
    ASSERT_EQ(r.entries.size(), 31u);
    EXPECT_EQ(r.perMessage, (std::vector<size_t>{16, 15}));
    const uint16_t types[] = {2, 5, 46, 47};
    uint32_t size = 0;
    for (size_t i = 0; i < r.entries.size(); ++i) {
        const DeviceRecordEntry& e = r.entries[i];
        const uint32_t start = kDay0 + 100 + 10 * static_cast<uint32_t>(i);
        EXPECT_EQ(e.nameA, 2u) << "channel + 1";
        EXPECT_EQ(e.start, start);
        EXPECT_EQ(e.end, start + 10);
        EXPECT_EQ(e.nameC, e.start);
        EXPECT_EQ(e.nameD, e.end);
        // The recording starting at 100 is number 10 from the start of the catalogue, and 10 % 4 =
        // 2, so the first entry has type 46.
        EXPECT_EQ(e.recordType, types[(10 + i) % 4]);
        EXPECT_EQ(e.nameB, e.recordType);
        EXPECT_GT(e.endOffset, e.beginOffset);
        if (i == 0) size = e.endOffset - e.beginOffset;
        EXPECT_EQ(e.endOffset - e.beginOffset, size) << "every recording of a clip is as long";
        if (i > 0) {
            // Offsets run on without a gap from one recording to the next.
            EXPECT_EQ(e.beginOffset, r.entries[i - 1].endOffset);
        }
    }
    EXPECT_EQ(recordFileName(r.entries[0]), "2_" + std::to_string(types[2]) + "_" +
                                                std::to_string(kDay0 + 100) + "_" +
                                                std::to_string(kDay0 + 110));
    // The same connection serves a second search; another channel has its own recordings.
    const SearchReply other = search(c, kDay0, kDay0 + 19, 0, 19);
    // [0, 19] touches the recordings starting at 0 and 10; the one at 20 begins after the range.
    ASSERT_EQ(other.entries.size(), 2u);
    EXPECT_EQ(other.entries[0].nameA, 1u);
}

TEST(RecordSearch, TypeSelectsRecordings) {
    RunningService s = startService(CommandPortConfig());
    ASSERT_GT(s.port, 0);
    // The 40 recordings hold 10 of each of the four types. Type 19 selects all of them, 45 selects
    // two types' worth, and 51 matches nothing yet still gets a proper end.
    struct Case {
        uint32_t type;
        size_t expected;  // of the 40 recordings in [0, 399]
    } cases[] = {{19, 40}, {2, 10}, {5, 10}, {45, 20}, {47, 10}, {82, 10}, {81, 10}, {51, 0}};
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    for (const Case& k : cases) {
        const SearchReply r = search(c, kDay0, kDay0 + 399, 0, k.type);
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.entries.size(), k.expected) << "type " << k.type;
        for (const DeviceRecordEntry& e : r.entries) {
            // Only these requested types occur in the catalogue themselves. For the others the
            // entries carry a type different from the one asked for, so only their number is
            // checked.
            if (k.type == 2 || k.type == 5 || k.type == 47) {
                EXPECT_EQ(e.recordType, k.type);
            }
        }
    }
}

TEST(RecordSearch, LimitsAndEmptyResults) {
    auto cfg = CommandPortConfig();
    cfg.maxSearchResults = 50;
    RunningService s = startService(cfg);
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    // The hour overlaps far more than 50 recordings, so the configured maximum is what cuts the
    // list.
    EXPECT_EQ(search(c, kDay0, kDay0 + 3600, 0, 19).entries.size(), 50u);
    const SearchReply before = search(c, kDay0 - 500, kDay0 - 1, 0, 19);
    EXPECT_TRUE(before.ended);
    EXPECT_TRUE(before.entries.empty());
    EXPECT_TRUE(search(c, kDay0, kDay0 + 100, 5, 19).entries.empty()) << "no such channel";
}

TEST(RecordSearch, DeviceKeepsRecordsInItsOwnZone) {
    auto cfg = CommandPortConfig();
    cfg.biasMinutes = -60;  // one hour east of UTC: device time = UTC + 3600
    RunningService s = startService(cfg);
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    // In device time the catalogue starts an hour later, so [3600, 3615] touches its first two
    // recordings, at 3600 and 3610. The hour before, searched below, is empty.
    const SearchReply r = search(c, kDay0 + 3600, kDay0 + 3600 + 15, 0, 19);
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].start, kDay0 + 3600);
    EXPECT_TRUE(search(c, kDay0, kDay0 + 3599, 0, 19).entries.empty());
}

TEST(RecordSearch, MalformedRequestIsRefusedAndConnectionGoesOn) {
    RunningService s = startService(CommandPortConfig());
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    // One byte short of the five 32-bit values a search takes.
    ASSERT_TRUE(c.send(cmd::kSearchRecords, std::vector<uint8_t>(19, 0)));
    Message m;
    ASSERT_TRUE(c.readMessage(m));
    EXPECT_EQ(m.code, cmd::kAckRejected);
    EXPECT_EQ(le32(m.payload, 0), cmd::kSearchRecords);
    // A code the service does not know is refused in the same way, with that code in the payload.
    ASSERT_TRUE(c.send(0x12345, {}));
    ASSERT_TRUE(c.readMessage(m));
    EXPECT_EQ(m.code, cmd::kAckRejected);
    EXPECT_EQ(le32(m.payload, 0), 0x12345u);
    // A normal search on the same connection shows that neither refusal closed it or left stray
    // bytes behind.
    EXPECT_EQ(search(c, kDay0, kDay0 + 5, 0, 19).entries.size(), 1u);
}

// Recordings on days 1 and 2 only (10-minute recordings of the looping clip).
devsim::CommandServiceConfig twoDayConfig() {
    auto cfg = CommandPortConfig();
    // The end is the start of day 3, so days 1 and 2 are filled and day 3 is empty. At 600 seconds
    // each, a day holds 86400 / 600 = 144 recordings.
    cfg.catalogueStart = kDay0 + kDay;
    cfg.catalogueEnd = kDay0 + 3 * kDay;
    cfg.recordingSeconds = 600;
    return cfg;
}

TEST(RecordStatus, DayStatusAnswersWithPayloadOnlyForDaysWithRecordings) {
    RunningService s = startService(twoDayConfig());
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    // A full day gives 144, and a single type a quarter of that, 36. Day 1 with type 51 is empty
    // although the day has recordings, so the type filter counts here too.
    struct Case {
        uint32_t day;
        uint32_t type;
        uint32_t count;  // recordings in the day, 0: empty
    } cases[] = {{0, 19, 0}, {1, 19, 144}, {2, 19, 144}, {3, 19, 0}, {1, 2, 36}, {1, 51, 0}};
    for (const Case& k : cases) {
        const uint32_t t = kDay0 + k.day * kDay;
        // The range stops a second before midnight, which keeps the first recording of the next
        // day out of the count.
        ASSERT_TRUE(c.send(cmd::kDayStatus, searchPayload(t, t + kDay - 1, 0, k.type)));
        Message m;
        ASSERT_TRUE(c.readMessage(m));
        EXPECT_EQ(m.code, cmd::kStatusAnswer);
        if (k.count == 0) {
            EXPECT_EQ(m.length, 0u) << "day " << k.day;
        } else {
            ASSERT_EQ(m.length, kDayStatusPayloadSize) << "day " << k.day;
            EXPECT_EQ(le32(m.payload, 0), k.count);
        }
        // The end message follows an empty answer as well, and must be read before the next
        // request goes out.
        ASSERT_TRUE(c.readMessage(m));
        EXPECT_EQ(m.code, cmd::kStatusEnd);
        EXPECT_EQ(m.length, 0u);
    }
}

TEST(RecordStatus, RangeStatusCarriesDayMaskInLengthField) {
    RunningService s = startService(twoDayConfig());
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    // Bit 0 is the first day of the range, not a fixed day. From day 0, the recorded days 1 and 2
    // set bits 1 and 2, which is 0x6; from day 2 only bit 0 is set, and a range of 40 days adds
    // nothing.
    struct Case {
        uint32_t firstDay;
        uint32_t days;
        uint32_t mask;
    } cases[] = {{0, 5, 0x6}, {1, 1, 0x1}, {2, 40, 0x1}, {3, 10, 0x0}, {0, 40, 0x6}};
    for (const Case& k : cases) {
        const uint32_t t = kDay0 + k.firstDay * kDay;
        ASSERT_TRUE(c.send(cmd::kRangeStatus, searchPayload(t, t + k.days * kDay - 1, 0, 19)));
        rtsp_access::CommandHeader h;
        // Only the header is read, because its length field holds the mask. Taken as a size, a
        // mask of 0x6 would mean waiting for 6 bytes of payload that are not sent.
        ASSERT_TRUE(c.readHeader(h));
        EXPECT_EQ(h.command, cmd::kStatusAnswer);
        EXPECT_EQ(h.length, k.mask) << "from day " << k.firstDay;
        // No payload follows the mask: the next header comes at once.
        ASSERT_TRUE(c.readHeader(h));
        EXPECT_EQ(h.command, cmd::kStatusEnd);
        EXPECT_EQ(h.length, 0u);
    }
}

}  // namespace
}  // namespace devsim_test
