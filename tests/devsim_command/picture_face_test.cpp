// Pictures (search in blocks, fetch) and every face-library code over the in-memory store.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "wire_client.h"

namespace devsim_test {
namespace {

using namespace rtsp_access;

// Looks at the frame only: FF D8 at the front, FF D9 at the back, nothing decoded between. The
// size test comes first because b.size() - 2 would wrap round on an empty vector. The short
// hand-made pictures in the face tests, such as FF D8 1 2 3 FF D9, pass for this reason.
bool isJpeg(const std::vector<uint8_t>& b) {
    return b.size() > 4 && b[0] == 0xFF && b[1] == 0xD8 && b[b.size() - 2] == 0xFF &&
           b.back() == 0xD9;
}

// 32-bit FNV-1a: xor the byte in, then multiply. The order matters, since the result has to equal
// the checksum at offset 20 of a picture record. The product wraps modulo 2^32, which is well
// defined for uint32_t.
uint32_t fnv(const std::vector<uint8_t>& b) {
    uint32_t h = 2166136261u;
    for (uint8_t x : b) h = (h ^ x) * 16777619u;
    return h;
}

// Channel and type lead, the other five values stay zero. The channel counts from 1 here and 0
// selects all of them, so channel 1 of the device is asked for as 2; type 0 likewise leaves the
// type open.
std::vector<uint8_t> pictureQuery(uint32_t channel, uint32_t type) {
    std::vector<uint8_t> q = le32s({channel, type, 0, 0, 0, 0, 0});
    return q;
}

// Sends one query and gathers records until the list-end message. A failed read also ends the
// loop, so callers rely on the number of records to notice a short list. If given, `blocks`
// receives the number of records in each message, which shows how the device split the list.
std::vector<std::vector<uint8_t>> searchPictures(WireClient& c, uint32_t channel, uint32_t type,
                                                 std::vector<size_t>* blocks = nullptr) {
    std::vector<std::vector<uint8_t>> records;
    EXPECT_TRUE(c.send(cmd::kPictureSearch, pictureQuery(channel, type)));
    Message m;
    while (c.readMessage(m)) {
        if (m.code == cmd::kPictureListEnd) {
            EXPECT_EQ(m.length, 0u);
            break;
        }
        EXPECT_EQ(m.code, cmd::kPictureList);
        EXPECT_EQ(m.length % kPictureRecordSize, 0u);
        if (blocks) blocks->push_back(m.length / kPictureRecordSize);
        // The bound is on the end of the record, so a partial record at the tail is left out and
        // never read past the payload.
        for (size_t i = 0; i + kPictureRecordSize <= m.payload.size(); i += kPictureRecordSize)
            records.emplace_back(m.payload.begin() + i, m.payload.begin() + i + kPictureRecordSize);
    }
    return records;
}

TEST(Pictures, SearchListsRecordsInBlocks) {
    auto cfg = CommandPortConfig();
    cfg.channels = 2;
    RunningService s = startService(cfg);
    ASSERT_GT(s.port, 0);
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    std::vector<size_t> blocks;
    const auto all = searchPictures(c, 0, 0, &blocks);
    ASSERT_EQ(all.size(), 30u);
    // 30 records arrive as two full messages of 15, so the split is tested as well as the total.
    EXPECT_EQ(blocks, (std::vector<size_t>{15, 15}));
    for (const auto& r : all) {
        EXPECT_GT(le32(r, kPictureRecordSizeOffset), 0u);
        EXPECT_EQ(r[3], 0);
        EXPECT_EQ(r[4], 0);
        // The type is put together from bytes 5 and 6, low byte first: 2 and 0 give type 2.
        const uint16_t type = static_cast<uint16_t>(r[5] | (r[6] << 8));  // unaligned field
        EXPECT_GE(type, 1);
        EXPECT_LE(type, 3);
        EXPECT_GE(le32(r, 8), kDay0);
        EXPECT_LT(le32(r, 8), kDay0 + 3600);
    }
    // Two channels share the 30 pictures, so one holds 15; the three types divide them by three,
    // which gives 10. Channel 9 is beyond the two configured and yields no records.
    EXPECT_EQ(searchPictures(c, 2, 0).size(), 15u) << "channel 1 holds every second picture";
    EXPECT_EQ(searchPictures(c, 0, 2).size(), 10u) << "type 2: every third";
    EXPECT_TRUE(searchPictures(c, 9, 0).empty());
}

TEST(Pictures, FetchGivesInfoBytesAndEnd) {
    RunningService s = startService(CommandPortConfig());
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    const auto records = searchPictures(c, 0, 0);
    ASSERT_GE(records.size(), 5u);
    // The first record and a later one are fetched over the same connection; the assertion above
    // makes index 4 valid.
    for (size_t i : {size_t{0}, size_t{4}}) {
        // The request is the listed record itself, sent back unchanged, so the device has to find
        // the picture from those bytes.
        ASSERT_TRUE(c.send(cmd::kPictureRequest, records[i]));
        Message m;
        ASSERT_TRUE(c.readMessage(m));
        ASSERT_EQ(m.code, cmd::kPictureData);
        const uint32_t size = le32(records[i], kPictureRecordSizeOffset);
        // One message carries the information block and the whole picture. This has to hold before
        // the picture is cut out by offset below.
        ASSERT_EQ(m.length, kPictureInfoSize + size);
        EXPECT_EQ(le32(m.payload, kPictureInfoLengthOffset), size);
        const std::vector<uint8_t> jpeg(m.payload.begin() + kPictureInfoSize, m.payload.end());
        EXPECT_TRUE(isJpeg(jpeg));
        EXPECT_EQ(fnv(jpeg), le32(records[i], 20)) << "the checksum the record announced";
        EXPECT_GT(le16(m.payload, 0), 0u) << "width";
        // The end message has to be read here, or the next pass would take it for the reply to its
        // own request.
        ASSERT_TRUE(c.readMessage(m));
        EXPECT_EQ(m.code, cmd::kPictureDataEnd);
    }
    // A record the device never listed gets no data, only the end.
    std::vector<uint8_t> forged = records[0];
    // Only the four bytes at 16 change, and that is enough for the record to match no listed
    // picture.
    putLe32(forged.data() + 16, 99999);
    ASSERT_TRUE(c.send(cmd::kPictureRequest, forged));
    Message m;
    ASSERT_TRUE(c.readMessage(m));
    EXPECT_EQ(m.code, cmd::kPictureDataEnd);
}

// ---- face libraries -----------------------------------------------------------------------

std::vector<uint8_t> libraryRecord(uint32_t id, const std::string& name = "") {
    // Id at 0 and name at 4 in a zeroed block of fixed size; a name is cut to 127 bytes. Requests
    // that only need to point at a library leave the name empty.
    std::vector<uint8_t> r(kFaceLibRecordSize, 0);
    putLe32(r.data(), id);
    std::memcpy(r.data() + 4, name.data(), std::min<size_t>(name.size(), 127));
    return r;
}

// The id is cut to 63 bytes and padded with zeros to the fixed field size.
std::vector<uint8_t> faceId(const std::string& id) {
    std::vector<uint8_t> r(kFaceIdSize, 0);
    std::memcpy(r.data(), id.data(), std::min<size_t>(id.size(), 63));
    return r;
}

// Joins blocks in the order given. The face requests are fixed blocks followed by picture bytes,
// so the order of the arguments is the layout on the wire.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each test gets a service and a connection of its own, so libraries and faces changed by one test
// do not show up in the next.
class FaceLibraries : public ::testing::Test {
  protected:
    // A fatal failure in here makes gtest skip the test body, so the tests can count on a
    // connected client.
    void SetUp() override {
        s_ = startService(CommandPortConfig());
        ASSERT_GT(s_.port, 0);
        ASSERT_TRUE(c_.connect(s_.port));
    }
    // Sends a request and reads one reply.
    Message exchange(uint32_t code, const std::vector<uint8_t>& payload) {
        // Assumes exactly one reply to a request; a second one would be taken for the answer to
        // the next exchange. The checks are EXPECT because ASSERT cannot be used in a function
        // that returns a value.
        Message m;
        EXPECT_TRUE(c_.send(code, payload));
        EXPECT_TRUE(c_.readMessage(m));
        return m;
    }
    // Lists the libraries with an empty request and returns the face count of each, in the
    // device's order. The reply is a count block with the number of entries at 0, then that many
    // fixed-size entries, each with its face count at 268.
    std::vector<uint32_t> libraryFaceCounts() {
        const Message m = exchange(cmd::kFaceLibList, {});
        EXPECT_EQ(m.code, cmd::kFaceLibList);
        const uint32_t n = le32(m.payload, 0);
        EXPECT_EQ(m.length, kFaceLibCountBlockSize + n * kFaceLibEntrySize);
        std::vector<uint32_t> counts;
        for (uint32_t i = 0; i < n; ++i)
            counts.push_back(le32(m.payload, kFaceLibCountBlockSize + i * kFaceLibEntrySize + 268));
        return counts;
    }
    // Declared before the client, so it is destroyed after it: the connection goes away while the
    // service still exists.
    RunningService s_;
    WireClient c_;
};

TEST_F(FaceLibraries, AddListDeleteLibraries) {
    // A fresh store holds two libraries of three faces each; the counts in this and the other
    // tests build on that.
    EXPECT_EQ(libraryFaceCounts(), (std::vector<uint32_t>{3, 3}));
    EXPECT_EQ(exchange(cmd::kFaceLibAdd, libraryRecord(0, "visitors")).code, cmd::kFaceLibAdd);
    EXPECT_EQ(exchange(cmd::kFaceLibAdd, libraryRecord(40, "staff")).code, cmd::kFaceLibAdd);
    // New libraries start empty and are listed after the existing ones.
    EXPECT_EQ(libraryFaceCounts(), (std::vector<uint32_t>{3, 3, 0, 0}));
    const Message dup = exchange(cmd::kFaceLibAdd, libraryRecord(40));
    EXPECT_EQ(dup.code, cmd::kAckRejected) << "an id the device already has";
    // A rejection names the refused request: its code is in the first four bytes of the payload.
    EXPECT_EQ(le32(dup.payload, 0), cmd::kFaceLibAdd);
    EXPECT_EQ(exchange(cmd::kFaceLibAdd, std::vector<uint8_t>(100, 0)).code, cmd::kAckRejected);
    EXPECT_EQ(exchange(cmd::kFaceLibDelete, libraryRecord(40)).code, cmd::kFaceLibDelete);
    // The first delete removed id 40, so the same request now points at nothing. Four libraries
    // less one leaves the three counted below.
    EXPECT_EQ(exchange(cmd::kFaceLibDelete, libraryRecord(40)).code, cmd::kAckRejected);
    EXPECT_EQ(libraryFaceCounts().size(), 3u);
}

TEST_F(FaceLibraries, ListFacesAndGetPicture) {
    Message m = exchange(cmd::kFaceList, libraryRecord(1));
    ASSERT_EQ(m.code, cmd::kFaceList);
    // The reply opens with the library's own entry, in the same layout as in the library list, and
    // one entry for each of its faces follows.
    ASSERT_EQ(m.length, kFaceLibEntrySize + 3 * kFaceListEntrySize);
    EXPECT_EQ(le32(m.payload, 0), 1u);
    EXPECT_EQ(le32(m.payload, kFaceLibEntryCountOffset), 3u);
    // Built from a bare pointer, so the string ends at the first zero byte of the id field.
    const std::string first(reinterpret_cast<const char*>(m.payload.data() + kFaceLibEntrySize));
    EXPECT_EQ(first, "L1F1");
    EXPECT_EQ(exchange(cmd::kFaceList, libraryRecord(77)).code, cmd::kAckRejected);

    // A face is addressed by library record plus face id. The reply is the information block
    // followed by picture 1 alone, hence the length check with one picture length.
    m = exchange(cmd::kFacePicture, cat({libraryRecord(1), faceId("L1F2")}));
    ASSERT_EQ(m.code, cmd::kFacePicture);
    const uint32_t len1 = le32(m.payload, kFaceInfoPic1LengthOffset);
    ASSERT_EQ(m.length, kFaceInfoSize + len1);
    EXPECT_TRUE(isJpeg({m.payload.begin() + kFaceInfoSize, m.payload.end()}));
    EXPECT_EQ(exchange(cmd::kFacePicture, cat({libraryRecord(1), faceId("nobody")})).code,
              cmd::kAckRejected);
}

// Three layouts are used to add a face. The first goes out as kFaceAdd with two pictures; the
// other two both go out as kFaceAdd2 with one picture, so the code alone does not tell the device
// which of them it has.
TEST_F(FaceLibraries, AddAndDeleteFacesInEveryForm) {
    const std::vector<uint8_t> pic1 = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    const std::vector<uint8_t> pic2 = {0xFF, 0xD8, 9, 9, 0xFF, 0xD9};
    // The block announces 7 bytes for pic1 and 6 for pic2, and the face id goes at 16. The
    // pictures must follow in that order, because only their lengths separate them.
    std::vector<uint8_t> info(kFaceInfoSize, 0);
    putLe32(info.data() + kFaceInfoPic1LengthOffset, static_cast<uint32_t>(pic1.size()));
    putLe32(info.data() + kFaceInfoPic2LengthOffset, static_cast<uint32_t>(pic2.size()));
    std::memcpy(info.data() + 16, "guest1", 6);
    EXPECT_EQ(exchange(cmd::kFaceAdd, cat({libraryRecord(2), info, pic1, pic2})).code,
              cmd::kFaceAdd);
    // The stored picture 1 comes back byte for byte.
    Message m = exchange(cmd::kFacePicture, cat({libraryRecord(2), faceId("guest1")}));
    ASSERT_EQ(m.code, cmd::kFacePicture);
    EXPECT_EQ(std::vector<uint8_t>(m.payload.begin() + kFaceInfoSize, m.payload.end()), pic1);
    // Lengths in the information block that do not match what was sent are refused.
    EXPECT_EQ(exchange(cmd::kFaceAdd, cat({libraryRecord(2), info, pic1})).code, cmd::kAckRejected);
    // Well formed and identical to the request accepted above, so the id is the only ground for
    // refusing it.
    EXPECT_EQ(exchange(cmd::kFaceAdd, cat({libraryRecord(2), info, pic1, pic2})).code,
              cmd::kAckRejected)
        << "the same face id twice";

    // Library id at 0 and face id at 8. The next layout has the face id at 4 instead, and its
    // picture length at an offset of its own.
    std::vector<uint8_t> second(kFaceAdd2Size, 0);
    putLe32(second.data(), 2);
    putLe32(second.data() + kFaceAdd2LengthOffset, static_cast<uint32_t>(pic1.size()));
    std::memcpy(second.data() + 8, "guest2", 6);
    EXPECT_EQ(exchange(cmd::kFaceAdd2, cat({second, pic1})).code, cmd::kFaceAdd2);
    std::vector<uint8_t> third(kFaceAdd3Size, 0);
    putLe32(third.data(), 2);
    std::memcpy(third.data() + 4, "guest3", 6);
    putLe32(third.data() + kFaceAdd3LengthOffset, static_cast<uint32_t>(pic2.size()));
    EXPECT_EQ(exchange(cmd::kFaceAdd2, cat({third, pic2})).code, cmd::kFaceAdd2);
    EXPECT_EQ(exchange(cmd::kFaceAdd2, cat({third, pic2, pic2})).code, cmd::kAckRejected);
    // Library 2 goes from 3 to 6 with guest1, guest2 and guest3, which also shows that the refused
    // requests added nothing.
    EXPECT_EQ(libraryFaceCounts(), (std::vector<uint32_t>{3, 6}));
    m = exchange(cmd::kFacePicture, cat({libraryRecord(2), faceId("guest3")}));
    EXPECT_EQ(std::vector<uint8_t>(m.payload.begin() + kFaceInfoSize, m.payload.end()), pic2);

    EXPECT_EQ(exchange(cmd::kFaceDelete, cat({libraryRecord(2), faceId("guest2")})).code,
              cmd::kFaceDelete);
    EXPECT_EQ(exchange(cmd::kFaceDelete, cat({libraryRecord(2), faceId("guest2")})).code,
              cmd::kAckRejected);
    // One face fewer, not two: the repeated delete changed nothing.
    EXPECT_EQ(libraryFaceCounts(), (std::vector<uint32_t>{3, 5}));
}

// Both requests take the same input, a block with the data length and then the picture. One
// answers with pictures, the other with face data of a fixed size.
TEST_F(FaceLibraries, ExtractFacePicturesAndFaceData) {
    const std::vector<uint8_t> picture = {0xFF, 0xD8, 5, 6, 7, 8, 0xFF, 0xD9};
    std::vector<uint8_t> req(kFaceExtractRequestSize, 0);
    putLe32(req.data() + kFaceExtractDataLengthOffset, static_cast<uint32_t>(picture.size()));
    Message m = exchange(cmd::kFaceExtract, cat({req, picture}));
    ASSERT_EQ(m.code, cmd::kFaceExtract);
    const uint32_t len1 = le32(m.payload, kFaceInfoPic1LengthOffset);
    const uint32_t len2 = le32(m.payload, kFaceInfoPic2LengthOffset);
    ASSERT_EQ(m.length, kFaceInfoSize + len1 + len2);
    const auto p1 = m.payload.begin() + kFaceInfoSize;
    EXPECT_TRUE(isJpeg({p1, p1 + len1}));
    // The first picture is the extracted face, the second is the picture that was sent. The length
    // check above makes everything after len1 exactly len2 bytes.
    EXPECT_EQ(std::vector<uint8_t>(p1 + len1, m.payload.end()), picture);

    m = exchange(cmd::kFaceExtractData, cat({req, picture}));
    ASSERT_EQ(m.code, cmd::kFaceExtractData);
    ASSERT_EQ(m.length, kFaceExtractDataReplySize);
    const Message again = exchange(cmd::kFaceExtractData, cat({req, picture}));
    EXPECT_EQ(again.payload, m.payload) << "the same picture gives the same face data";

    // A data length that disagrees with what follows is refused.
    EXPECT_EQ(exchange(cmd::kFaceExtract, cat({req, picture, picture})).code, cmd::kAckRejected);
    // The block still announces 8 bytes, but none follow it.
    EXPECT_EQ(exchange(cmd::kFaceExtractData, req).code, cmd::kAckRejected);
}

// Library 0 searches all libraries. The data may be empty; its length is always written from the
// actual size, so a test that wants a mismatch has to alter the result afterwards.
std::vector<uint8_t> faceQuery(uint32_t library, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> q(kFaceSearchQuerySize, 0);
    putLe32(q.data(), library);
    putLe32(q.data() + kFaceSearchDataLengthOffset, static_cast<uint32_t>(data.size()));
    return cat({q, data});
}

TEST_F(FaceLibraries, SearchGivesRecordsInOneReply) {
    const std::vector<uint8_t> data(100, 0x42);
    Message m = exchange(cmd::kFaceSearch, faceQuery(0, data));
    ASSERT_EQ(m.code, cmd::kFaceSearch);
    // The store has 20 captures and library 0 returns them all; the download test below counts on
    // the same number.
    ASSERT_EQ(m.length, 20 * kFacePictureRecordSize);
    m = exchange(cmd::kFaceSearch, faceQuery(1, {}));
    ASSERT_EQ(m.code, cmd::kFaceSearch);
    // Captures cycle over library 1, library 2 and strangers.
    EXPECT_EQ(m.length / kFacePictureRecordSize, 7u);
    // The library id is at 12 in each record, so this proves that the filter let through library 1
    // alone. Its share is captures 0, 3, 6 and so on to 18, which makes 7 of 20.
    for (size_t i = 0; i < m.payload.size(); i += kFacePictureRecordSize)
        EXPECT_EQ(le32(m.payload, i + 12), 1u);
    // An unknown library is an empty result here, not a rejection as it is when listing faces.
    m = exchange(cmd::kFaceSearch, faceQuery(99, {}));
    EXPECT_EQ(m.code, cmd::kFaceSearch);
    EXPECT_EQ(m.length, 0u);
    // The data length at 32 must match what follows the query.
    std::vector<uint8_t> bad = faceQuery(0, data);
    // The query still says 100 bytes while 99 follow.
    bad.pop_back();
    EXPECT_EQ(exchange(cmd::kFaceSearch, bad).code, cmd::kAckRejected);
}

// Sizes and offsets of one reply layout. `head` is the size of the leading block, `info` the size
// of the block in front of each picture, and the last two say where in the head the part lengths
// are.
struct DownloadForm {
    bool extended;
    size_t head;
    size_t info;
    size_t part1At;
    size_t part2At;
};

class FaceDownload : public ::testing::TestWithParam<DownloadForm> {};

TEST_P(FaceDownload, HeadPartsAndPicturesAgree) {
    const DownloadForm f = GetParam();
    auto cfg = CommandPortConfig();
    cfg.extendedFaceRecords = f.extended;
    RunningService s = startService(cfg);
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    ASSERT_TRUE(c.send(cmd::kFaceSearch, faceQuery(0, {})));
    Message list;
    ASSERT_TRUE(c.readMessage(list));
    ASSERT_EQ(list.length, 20 * kFacePictureRecordSize);
    size_t withoutSecond = 0;
    for (size_t i = 0; i < 20; ++i) {
        const std::vector<uint8_t> record(list.payload.begin() + i * kFacePictureRecordSize,
                                          list.payload.begin() + (i + 1) * kFacePictureRecordSize);
        // The form byte in the search record tells a client which layout its download will have,
        // so it has to agree with the configuration.
        EXPECT_EQ(record[kFacePictureFormOffset], f.extended ? kFaceFormExtended : 0);
        ASSERT_TRUE(c.send(cmd::kFaceDownload, record));
        // No header precedes the reply: the head itself opens with the shape of one, so the
        // "message" read here is the whole reply, its first 8 bytes the head's first 8.
        Message m;
        ASSERT_TRUE(c.readMessage(m));
        ASSERT_EQ(m.code, cmd::kFaceDownload);
        // Puts back the 8 bytes that readMessage took as a header, because the offsets in
        // DownloadForm count from the start of the head.
        std::vector<uint8_t> reply(kCommandHeaderSize + m.payload.size());
        putLe32(reply.data(), m.length);
        putLe32(reply.data() + 4, m.code);
        std::copy(m.payload.begin(), m.payload.end(), reply.begin() + kCommandHeaderSize);
        const uint32_t part1 = le32(reply, f.part1At);
        const uint32_t part2 = le32(reply, f.part2At);
        // A part length covers its information block and its picture together, so head plus both
        // parts is the whole reply.
        ASSERT_EQ(reply.size(), f.head + part1 + part2);
        // Strictly greater, so that part1 - f.info below cannot wrap and the picture has at least
        // one byte.
        ASSERT_GT(part1, f.info);
        const auto p1 = reply.begin() + static_cast<long>(f.head + f.info);
        EXPECT_TRUE(isJpeg({p1, p1 + static_cast<long>(part1 - f.info)}));
        // The two layouts keep the picture length at different places in the information block: at
        // the picture 1 offset in the plain one, at its very start in the extended one.
        if (!f.extended) {
            EXPECT_EQ(le32(reply, f.head + kFaceInfoPic1LengthOffset), part1 - f.info);
        } else {
            EXPECT_EQ(le32(reply, f.head), part1 - f.info);
        }
        // A length of 0 means the part is missing altogether, information block included, so the
        // checks below would not apply.
        if (part2 == 0) {
            ++withoutSecond;
            continue;
        }
        ASSERT_GT(part2, f.info);
        // p1 is already f.info bytes into part 1, so adding the full length of part 1 lands f.info
        // bytes into part 2, which is where its picture starts.
        const auto p2 = p1 + static_cast<long>(part1);
        EXPECT_TRUE(isJpeg({p2, reply.end()}));
    }
    EXPECT_EQ(withoutSecond, 4u) << "every fifth capture has no scene picture";
    // A record that matches no capture is answered with an ordinary rejection, behind a real
    // header.
    std::vector<uint8_t> unknown(kFacePictureRecordSize, 0);
    ASSERT_TRUE(c.send(cmd::kFaceDownload, unknown));
    Message m;
    ASSERT_TRUE(c.readMessage(m));
    EXPECT_EQ(m.code, cmd::kAckRejected);
}

INSTANTIATE_TEST_SUITE_P(Forms, FaceDownload,
                         ::testing::Values(DownloadForm{false, kFaceHeadSize, kFaceInfoSize,
                                                        kFaceHeadPart1Offset, kFaceHeadPart2Offset},
                                           DownloadForm{true, kFaceHeadExtSize, kFaceInfoExtSize,
                                                        kFaceHeadExtPart1Offset,
                                                        kFaceHeadExtPart2Offset}));

}  // namespace
}  // namespace devsim_test

namespace devsim_test {
namespace {

// Several connections change one library at once: every addition lands exactly once.
TEST(FaceStoreConcurrency, ParallelAdditionsAllLand) {
    auto cfg = CommandPortConfig();
    // Above the 3 + 32 = 35 faces the library ends up with, so the limit refuses none of the
    // additions.
    cfg.maxFacesPerLibrary = 64;
    RunningService s = startService(cfg);
    ASSERT_GT(s.port, 0);
    constexpr int kClients = 4;
    constexpr int kFacesEach = 8;
    // One slot for each thread, written by that thread alone and read after the join, so no lock
    // is needed.
    std::vector<int> acknowledged(kClients, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        // `t` is captured by value because the loop goes on changing it while the thread runs. The
        // rest is by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            WireClient c;
            // Leaving early is not reported here; it shows as a count below 8 once the threads are
            // joined.
            if (!c.connect(s.port)) return;
            const std::vector<uint8_t> pic = {0xFF, 0xD8, static_cast<uint8_t>(t), 0xFF, 0xD9};
            for (int i = 0; i < kFacesEach; ++i) {
                std::vector<uint8_t> rec(kFaceAdd2Size, 0);
                putLe32(rec.data(), 1);
                putLe32(rec.data() + kFaceAdd2LengthOffset, static_cast<uint32_t>(pic.size()));
                // Ids such as "c2f7" are unique across clients, so no addition can be refused as a
                // duplicate.
                const std::string id = "c" + std::to_string(t) + "f" + std::to_string(i);
                std::memcpy(rec.data() + 8, id.data(), id.size());
                rec.insert(rec.end(), pic.begin(), pic.end());
                Message m;
                // Each client waits for its reply before the next addition, so the overlap comes
                // from the four connections and not from queued requests.
                if (!c.send(cmd::kFaceAdd2, rec) || !c.readMessage(m)) return;
                if (m.code == cmd::kFaceAdd2) ++acknowledged[t];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int n : acknowledged) EXPECT_EQ(n, kFacesEach);
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    ASSERT_TRUE(c.send(cmd::kFaceList, libraryRecord(1)));
    Message m;
    ASSERT_TRUE(c.readMessage(m));
    // Acknowledged is not enough: the library itself must show 3 + 4 * 8 = 35 faces, so an
    // addition lost between two clients would be seen here.
    EXPECT_EQ(le32(m.payload, kFaceLibEntryCountOffset), 3u + kClients * kFacesEach);
}

}  // namespace
}  // namespace devsim_test
