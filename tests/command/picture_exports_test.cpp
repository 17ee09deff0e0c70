// Picture search, fetch and download through the exports: against the simulated device for the
// main paths, against scripted peers where the exact bytes of a reply matter.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "command_fixture.h"
#include "support/scripted_peer.h"

namespace command_test {
namespace {

using namespace rtsp_access;
using trelvik_test::Script;
using trelvik_test::ScriptedPeer;

// An 8-byte header plus a 24-byte record makes 32 bytes. The scripted peers wait for exactly this
// much before they reply, so a request of another size would break every fetch and save script
// below.
constexpr size_t kRequestBytes = kCommandHeaderSize + kPictureRecordSize;  // one picture request

// A query with every byte zero puts no limit on the search: the simulated device answers it with
// its full list of 30.
PictureQuery AllPictures() {
    PictureQuery q;
    std::memset(&q, 0, sizeof q);
    return q;
}

// Runs one search and returns just the records that were filled in. A failed search shows up as a
// test expectation and a short vector, so callers must check the size before they index the
// result.
std::vector<PictureRecord> Search(const DeviceLoginInfo& login, int32_t capacity,
                                  int32_t* result = nullptr) {
    // One record more than the capacity keeps the vector non-empty, so data() points at real
    // storage even for capacity 0.
    std::vector<PictureRecord> records(static_cast<size_t>(capacity) + 1);
    // Starting at -1 tells a count that was never written from a true count of zero; the check
    // after the call relies on it.
    int32_t count = -1;
    const PictureQuery q = AllPictures();
    const int32_t r = NET_SearchPicture(&login, &q, records.data(), capacity, &count, 0);
    if (result != nullptr) *result = r;
    EXPECT_GE(count, 0);
    records.resize(count < 0 ? 0 : static_cast<size_t>(count));
    return records;
}

// A device record as the scripted peers list it: id i, size at 12, bytes 3 and 4 set (the
// library must not carry them).
Bytes DeviceRecord(uint32_t i, uint32_t size) {
    // The seed i * 7 gives neighbouring records different filler, so a record copied to the wrong
    // slot fails the byte comparison. Size and id are written over the filler afterwards.
    Bytes r = Pattern(kPictureRecordSize, static_cast<uint8_t>(i * 7));
    r[3] = 0xEE;
    r[4] = 0xEE;
    PutLe32(r, kPictureRecordSizeOffset, size);
    PutLe32(r, 16, i);
    return r;
}

// Joins n records with ids first to first + n - 1, each of size 100 + id. ListBlock(15, 15) holds
// ids 15 to 29 with sizes 115 to 129, so it continues ListBlock(0, 15) without a gap.
Bytes ListBlock(uint32_t first, uint32_t n) {
    Bytes block;
    for (uint32_t i = first; i < first + n; ++i) {
        const Bytes r = DeviceRecord(i, 100 + i);
        block.insert(block.end(), r.begin(), r.end());
    }
    return block;
}

// The data reply of one picture: header, PictureInfo announcing `announced` bytes, the bytes,
// the end header.
std::string PictureReply(const Bytes& picture, uint32_t announced) {
    // The announced length is separate from the number of bytes really appended, which lets a test
    // announce 0xFFFFFFF0 and send 100. The rest of the info is filler.
    Bytes info = Pattern(kPictureInfoSize, 0x40);
    PutLe32(info, kPictureInfoLengthOffset, announced);
    return Message(cmd::kPictureData, Concat({info, picture})) + Message(cmd::kPictureDataEnd);
}

// All bytes except the size are 0x11. Being non-zero, they reveal whether bytes 3 and 4 were
// cleared on the way out.
PictureRecord RecordOfSize(uint32_t size) {
    PictureRecord r;
    std::memset(&r, 0x11, sizeof r);
    r.size = size;
    return r;
}

// ---- against the simulated device ---------------------------------------------------------

TEST(PictureExports, SearchFetchAndSaveAgreeWithTheDevice) {
    SimulatedDevice device;
    ASSERT_TRUE(device.ok());
    const std::vector<PictureRecord> records = Search(device.login(), 64);
    ASSERT_EQ(records.size(), 30u) << "the device holds 30 pictures, listed in two blocks";

    ScratchDir dir;
    std::vector<std::string> names;
    for (size_t i = 0; i < records.size(); ++i) names.push_back(dir.File(std::to_string(i)));
    std::vector<const char*> paths;
    // The pointers are taken in a second loop, once names has stopped growing. A reallocation of
    // names can move short strings, which would leave earlier c_str() pointers dangling.
    for (const std::string& n : names) paths.push_back(n.c_str());
    EXPECT_EQ(NET_SavePictureFile(&device.login(), records.data(),
                                  static_cast<int32_t>(records.size()), paths.data()),
              30);

    // The first, a middle and the last record stand for the whole list. Each is fetched again by
    // itself and compared with the checksum in its record and with the file saved in the batch.
    for (size_t i : {size_t{0}, size_t{17}, size_t{29}}) {
        const PictureRecord& r = records[i];
        // NET_GetPictureData takes no buffer length, so the caller has to provide at least the
        // size given in the record.
        std::vector<uint8_t> data(r.size);
        PictureInfo info;
        // The 0xCC fill makes sure that a matching length below was written by the call and is not
        // a leftover.
        std::memset(&info, 0xCC, sizeof info);
        ASSERT_EQ(NET_GetPictureData(&device.login(), &r, &info, data.data()), 1);
        EXPECT_EQ(info.length, r.size);
        // The device's record carries an FNV-1a checksum of the picture at offset 20.
        EXPECT_EQ(Fnv1a(data.data(), data.size()), static_cast<uint32_t>(r.field20));
        EXPECT_EQ(ReadFile(names[i]), data) << "the saved file holds exactly the picture";
    }
}

TEST(PictureExports, UnwritablePathSkipsOnlyThatRecord) {
    SimulatedDevice device;
    // Capacity 3 cuts the device's 30 pictures to three, one for each path. The bad path sits in
    // the middle so that the third file proves the loop went on after the failure.
    const std::vector<PictureRecord> records = Search(device.login(), 3);
    ASSERT_EQ(records.size(), 3u);
    ScratchDir dir;
    const std::string first = dir.File("1.jpg");
    const std::string third = dir.File("3.jpg");
    const std::string missingFolder = dir.File("no/such/folder/2.jpg");
    const char* names[] = {first.c_str(), missingFolder.c_str(), third.c_str()};
    // The return value counts the files written, not the records handled, so one bad path out of
    // three gives 2.
    EXPECT_EQ(NET_SavePictureFile(&device.login(), records.data(), 3, names), 2);
    EXPECT_EQ(ReadFile(first).size(), records[0].size);
    EXPECT_EQ(ReadFile(third).size(), records[2].size);
    EXPECT_FALSE(FileExists(missingFolder));
}

TEST(PictureExports, NoDeviceAndNullArgumentsFail) {
    const int port = [] {
        SimulatedDevice gone;
        return gone.port();
    }();  // the port is closed again
    const DeviceLoginInfo login = LoginFor(port);
    PictureRecord records[2];
    std::memset(records, 0x5A, sizeof records);
    int32_t count = 77;
    const PictureQuery q = AllPictures();
    EXPECT_EQ(NET_SearchPicture(&login, &q, records, 2, &count, 300), 0);
    EXPECT_EQ(count, 77) << "count untouched when the search did not run";
    EXPECT_EQ(NET_SearchPicture(nullptr, &q, records, 2, &count, 0), 0);
    EXPECT_EQ(NET_SearchPicture(&login, nullptr, records, 2, &count, 0), 0);
    EXPECT_EQ(NET_SearchPicture(&login, &q, nullptr, 2, &count, 0), 0);
    PictureInfo info;
    std::memset(&info, 0xAB, sizeof info);
    uint8_t data[16];
    EXPECT_EQ(NET_GetPictureData(&login, &records[0], &info, data), 0);
    const PictureInfo zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0)
        << "the info is written (all zero) also when the connect failed";
    EXPECT_EQ(NET_GetPictureData(&login, &records[0], &info, nullptr), 0);
    const char* names[] = {"/tmp/unused"};
    EXPECT_EQ(NET_SavePictureFile(&login, records, 1, names), 0);
    EXPECT_EQ(NET_SavePictureFile(&login, records, 1, nullptr), 0);
}

// ---- exact bytes, scripted --------------------------------------------------------------

TEST(PictureSearchScripted, CapacityZeroSendsTheRequestAndReadsNothing) {
    // The peer has two records ready to send, so a count of 0 comes from the capacity and not from
    // an empty list. The search still has to send its full request and report success.
    ScriptedPeer peer(
        Script()
            .Expect(kCommandHeaderSize + kPictureQuerySize)
            .Send(Message(cmd::kPictureList, ListBlock(0, 2)) + Message(cmd::kPictureListEnd)));
    const DeviceLoginInfo login = LoginFor(peer.port());
    PictureQuery q;
    // Seven 4-byte fields make the 28-byte query. The values run from 0x01020304 to 0x070E151C and
    // no two are alike, so a swapped field or a reversed byte order changes the bytes on the wire.
    for (int i = 0; i < 7; ++i) q.fields[i] = 0x01020304 * (i + 1);
    PictureRecord record;
    int32_t count = -1;
    EXPECT_EQ(NET_SearchPicture(&login, &q, &record, 0, &count, 0), 1);
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(peer.WaitForFinished(1, 3000));
    const Bytes queryBytes(reinterpret_cast<const uint8_t*>(&q),
                           reinterpret_cast<const uint8_t*>(&q) + sizeof q);
    EXPECT_EQ(peer.Received(0), Header(cmd::kPictureSearch, 28) + AsText(queryBytes))
        << "header {28, 0x1006D} little-endian, then the query as given";
    // The code 0x1006D is spelled out byte by byte, independent of the Header helper. The explicit
    // length 4 is needed because the text contains zero bytes, at which a plain C string would
    // end.
    EXPECT_EQ(peer.Received(0).substr(4, 4), std::string("\x6D\x00\x01\x00", 4));
}

// One scripted reply to a search and what must come of it. All cases expect the call to return 1,
// damaged replies included; only the count and the log line tell them apart.
struct ListCase {
    const char* name;
    std::string reply;
    int32_t capacity;
    int32_t expectedCount;
    const char* expectedLog;  // a line that must appear, or ""
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages. Without it, it would dump the raw bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class PictureListCases : public ::testing::TestWithParam<ListCase> {};

// Each record received is compared in two ranges, bytes 0 to 2 and 5 to 23, around the two bytes
// that the library leaves alone. The peer sends 0xEE in those two and the caller's buffer holds
// 0xAA, so the value found shows whether they were copied.
TEST_P(PictureListCases, RecordsUpToCapacityAndTheBlockRules) {
    const ListCase& c = GetParam();
    ScriptedPeer peer(Script().Expect(36).Send(c.reply).Delay(200));
    const DeviceLoginInfo login = LoginFor(peer.port());
    LogLines log;
    // Two records past the capacity act as guards; the loop after the comparisons checks that they
    // keep their fill.
    std::vector<PictureRecord> records(static_cast<size_t>(c.capacity) + 2);
    std::memset(records.data(), 0xAA, records.size() * sizeof(PictureRecord));
    int32_t count = -1;
    const PictureQuery q = AllPictures();
    EXPECT_EQ(NET_SearchPicture(&login, &q, records.data(), c.capacity, &count, 1000), 1);
    // This must stop the test on a mismatch, since count bounds the loops that index records.
    ASSERT_EQ(count, c.expectedCount);
    for (int32_t i = 0; i < count; ++i) {
        const Bytes device = DeviceRecord(static_cast<uint32_t>(i), 100 + i);
        const auto* got = reinterpret_cast<const uint8_t*>(&records[i]);
        EXPECT_EQ(Bytes(got, got + 3), Bytes(device.begin(), device.begin() + 3)) << i;
        EXPECT_EQ(Bytes(got + 5, got + 24), Bytes(device.begin() + 5, device.end())) << i;
        EXPECT_EQ(got[3], 0xAA) << "bytes 3 and 4 are never written";
        EXPECT_EQ(got[4], 0xAA);
    }
    for (size_t i = static_cast<size_t>(count); i < records.size(); ++i)
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&records[i])[0], 0xAA) << "beyond the count";
    if (c.expectedLog[0] != '\0') {
        EXPECT_EQ(log.Count(c.expectedLog), 1) << c.expectedLog;
    }
}

// Thirty records in two equal blocks. With capacity 20 the first block fits whole and only 5 of
// the second block's 15 are kept; with capacity 64 all 30 are.
const std::string kTwoBlocksOf15 = Message(cmd::kPictureList, ListBlock(0, 15)) +
                                   Message(cmd::kPictureList, ListBlock(15, 15)) +
                                   Message(cmd::kPictureListEnd);

// A block length must be a multiple of 24. 50 leaves a remainder of 2, so its two whole records
// are kept and the search ends before the next block. 240 announces ten records but two arrive:
// the 4 from the first block stay, 10 - 4 = 6 places are left, and nothing is taken from the
// broken block. 0xFFFFFFF0 is an exact multiple of 24, so it passes the length rule and the
// capacity of 1000 has to limit the read.
INSTANTIATE_TEST_SUITE_P(
    Replies, PictureListCases,
    ::testing::Values(
        ListCase{"ThirtyInTwoBlocksCapacity20", kTwoBlocksOf15, 20, 20, "Search pic total:20"},
        ListCase{"ThirtyInTwoBlocksCapacity64", kTwoBlocksOf15, 64, 30, "Search pic total:30"},
        ListCase{"FiftyByteBlock",
                 Header(cmd::kPictureList, 50) + AsText(ListBlock(0, 2)) + "xx" +
                     Message(cmd::kPictureList, ListBlock(2, 3)) + Message(cmd::kPictureListEnd),
                 10, 2, "Recv picture list num error, len:50, st size:24"},
        ListCase{"OtherCodesAreSkipped",
                 Message(0x12345, {}) + Message(cmd::kPictureList, ListBlock(0, 3)) +
                     Message(cmd::kPictureListEnd),
                 10, 3, ""},
        ListCase{"EndWithALength",
                 Message(cmd::kPictureList, ListBlock(0, 1)) + Header(cmd::kPictureListEnd, 5), 10,
                 1, "Recv picture list end len err, len:5"},
        ListCase{"BlockCutShort",
                 Message(cmd::kPictureList, ListBlock(0, 4)) + Header(cmd::kPictureList, 240) +
                     AsText(ListBlock(4, 2)),
                 10, 4, "Rest num:6 <= 0 ? num err : recv err"},
        ListCase{"HugeAnnouncedBlock",
                 Header(cmd::kPictureList, 0xFFFFFFF0) + AsText(ListBlock(0, 3)), 1000, 0,
                 "Rest num:1000 <= 0 ? num err : recv err"}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

TEST(PictureDataScripted, ALongerPictureThanTheRecordFailsBeforeItsBytes) {
    // The device announces 4 GiB - 16 for a record of 100 bytes and then sends 100 bytes.
    const Bytes picture = Pattern(100);
    // Read as a signed number, 0xFFFFFFF0 is -16 and would pass a "not larger than 100" test. The
    // case therefore holds only if the announced length is compared as unsigned.
    ScriptedPeer peer(Script().Expect(kRequestBytes).Send(PictureReply(picture, 0xFFFFFFF0)));
    const DeviceLoginInfo login = LoginFor(peer.port());
    const PictureRecord record = RecordOfSize(100);
    std::vector<uint8_t> data(100, 0x77);
    PictureInfo info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(NET_GetPictureData(&login, &record, &info, data.data()), 0);
    EXPECT_EQ(info.length, 0xFFFFFFF0u) << "the info is handed back as it came";
    EXPECT_EQ(data, std::vector<uint8_t>(100, 0x77)) << "no picture byte was read";
}

TEST(PictureDataScripted, RequestCarriesTheRecordWithBytes3And4Zero) {
    const Bytes picture = Pattern(100);
    ScriptedPeer peer(Script().Expect(kRequestBytes).Send(PictureReply(picture, 100)));
    const DeviceLoginInfo login = LoginFor(peer.port());
    const PictureRecord record = RecordOfSize(100);
    std::vector<uint8_t> data(100);
    PictureInfo info;
    ASSERT_EQ(NET_GetPictureData(&login, &record, &info, data.data()), 1);
    EXPECT_EQ(data, picture);
    ASSERT_TRUE(peer.WaitForFinished(1, 3000));
    Bytes expected(reinterpret_cast<const uint8_t*>(&record),
                   reinterpret_cast<const uint8_t*>(&record) + sizeof record);
    // The caller's record has 0x11 in both bytes, so zeros on the wire mean that the library
    // clears them in what it sends. The record itself is const and stays as it was.
    expected[3] = expected[4] = 0;
    EXPECT_EQ(peer.Received(0), Message(cmd::kPictureRequest, expected));
}

TEST(PictureDataScripted, WrongCodesFail) {
    const Bytes picture = Pattern(10);
    const std::string goodData = PictureReply(picture, 10);
    // The first reply puts an end header where the data header belongs. The second drops the
    // 8-byte end header and sends a data header instead: all 10 picture bytes have arrived by
    // then, yet the fetch must fail, because a picture counts only once its end message is seen.
    for (const std::string& reply :
         {Message(cmd::kPictureDataEnd) + goodData,
          goodData.substr(0, goodData.size() - 8) + Message(cmd::kPictureData)}) {
        ScriptedPeer peer(Script().Expect(kRequestBytes).Send(reply));
        const DeviceLoginInfo login = LoginFor(peer.port());
        const PictureRecord record = RecordOfSize(10);
        uint8_t data[10];
        PictureInfo info;
        EXPECT_EQ(NET_GetPictureData(&login, &record, &info, data), 0);
    }
}

// A record of size 0 gives no limit of its own, so a fixed one of 0x100000 bytes applies. The
// first picture meets it exactly and the second exceeds it by one byte, which tests both sides of
// the boundary.
TEST(PictureSaveScripted, UnsizedRecordTakesUpToOneMebibyteAndLargerFailsTheItem) {
    const Bytes fits = Pattern(0x100000, 3);
    const Bytes tooLong = Pattern(0x100001, 5);
    // Connection 1: the first picture arrives; the second announces one byte too many (the
    // item fails, the session reconnects). Connection 2: the third picture.
    ScriptedPeer peer({Script()
                           .Expect(kRequestBytes)
                           .Send(PictureReply(fits, static_cast<uint32_t>(fits.size())))
                           .Expect(kRequestBytes)
                           .Send(PictureReply(tooLong, static_cast<uint32_t>(tooLong.size())))
                           .ReadUntilClosed(),
                       Script().Expect(kRequestBytes).Send(PictureReply(Pattern(9), 9))});
    const DeviceLoginInfo login = LoginFor(peer.port());
    LogLines log;
    ScratchDir dir;
    const std::string a = dir.File("a"), b = dir.File("b"), c = dir.File("c");
    const char* names[] = {a.c_str(), b.c_str(), c.c_str()};
    const PictureRecord records[] = {RecordOfSize(0), RecordOfSize(0), RecordOfSize(9)};
    // The failed item is not tried again: the second connection serves a single request, for the
    // third record. The result is 2, and no file is left behind for the second.
    EXPECT_EQ(NET_SavePictureFile(&login, records, 3, names), 2);
    EXPECT_EQ(ReadFile(a), fits);
    EXPECT_FALSE(FileExists(b));
    EXPECT_EQ(ReadFile(c), Pattern(9));
    EXPECT_EQ(log.Count("Recv pic data error, reconnect"), 1);
    EXPECT_EQ(peer.ConnectionCount(), 2u);
}

// Unlike an item that fails and is followed by a good reconnection, a refused reconnection ends
// the whole batch. The call still returns the number of files already written, here 1, instead of
// an error value.
TEST(PictureSaveScripted, FailedReconnectStopsWithWhatWasWritten) {
    // A device that serves one picture, then breaks the connection on the second request and
    // is gone: its listener is closed before the connection, so the reconnection is refused.
    VanishingDevice device(kRequestBytes, PictureReply(Pattern(20), 20));
    ASSERT_GT(device.port(), 0);
    const DeviceLoginInfo login = LoginFor(device.port());
    LogLines log;
    ScratchDir dir;
    const std::string a = dir.File("a"), b = dir.File("b"), c = dir.File("c");
    const char* names[] = {a.c_str(), b.c_str(), c.c_str()};
    const PictureRecord records[] = {RecordOfSize(20), RecordOfSize(20), RecordOfSize(20)};
    EXPECT_EQ(NET_SavePictureFile(&login, records, 3, names), 1);
    EXPECT_EQ(log.Count("Recv pic data error, reconnect"), 1);
    EXPECT_EQ(log.Count("Reconnect error"), 1);
    EXPECT_TRUE(FileExists(a));
    EXPECT_FALSE(FileExists(c)) << "the download stopped";
}

// ---- the device's length and code faults --------------------------------------------------

struct FaultCase {
    const char* name;
    devsim::CommandFault mode;
    uint32_t afterMessages;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class PictureFaults : public ::testing::TestWithParam<FaultCase> {};

// A search against a device that lies about a list block gives the records it could read and
// never more than the capacity; a fetch with wrong codes fails.
TEST_P(PictureFaults, SearchStaysWithinCapacity) {
    const FaultCase& f = GetParam();
    auto config = trelvik_test::CommandPortConfig();
    config.faults.mode = f.mode;
    config.faults.afterMessages = f.afterMessages;
    config.faults.extraLength = 24 * 1000;
    SimulatedDevice device(config);
    std::vector<PictureRecord> records(21);
    std::memset(records.data(), 0xAB, records.size() * sizeof(PictureRecord));
    int32_t count = -1;
    const PictureQuery q = AllPictures();
    EXPECT_EQ(NET_SearchPicture(&device.login(), &q, records.data(), 20, &count, 300), 1);
    EXPECT_GE(count, 0);
    EXPECT_LE(count, 20);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&records[20])[0], 0xAB) << "past the capacity";
    if (f.mode == devsim::CommandFault::WrongCodes) {
        EXPECT_EQ(count, 0);
    }
    if (f.mode == devsim::CommandFault::Trickle) {
        // One byte every 2 ms is far below the floor rate of an exact read: the first block's
        // read ends as a time-out, so nothing is taken from it.
        EXPECT_EQ(count, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PictureFaults,
    ::testing::Values(FaultCase{"OverAnnounceFirstBlock", devsim::CommandFault::OverAnnounce, 0},
                      FaultCase{"OverAnnounceSecondBlock", devsim::CommandFault::OverAnnounce, 1},
                      FaultCase{"HugeLengthFirstBlock", devsim::CommandFault::HugeLength, 0},
                      FaultCase{"WrongCodes", devsim::CommandFault::WrongCodes, 0},
                      FaultCase{"Trickle", devsim::CommandFault::Trickle, 0}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(PictureFaultsFetch, WrongCodesAndSilenceFailTheFetch) {
    SimulatedDevice device;
    // The search has to run before any fault is set, because the fetches need a real record.
    // Failures after that come from the fault and not from a bad request.
    const std::vector<PictureRecord> records = Search(device.login(), 1);
    ASSERT_EQ(records.size(), 1u);
    std::vector<uint8_t> data(records[0].size);
    PictureInfo info;
    devsim::CommandFaults faults;
    faults.mode = devsim::CommandFault::WrongCodes;
    device.service().setFaults(faults);
    EXPECT_EQ(NET_GetPictureData(&device.login(), &records[0], &info, data.data()), 0);
    // Only the mode changes between the two fetches; the device, record and buffer stay the same.
    faults.mode = devsim::CommandFault::Refuse;
    device.service().setFaults(faults);
    EXPECT_EQ(NET_GetPictureData(&device.login(), &records[0], &info, data.data()), 0);
}

}  // namespace
}  // namespace command_test
