// The face-library exports: every export against the simulated device, and scripted peers where
// the exact requests or a reply's exact bytes matter.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "support/loopback_ports.h"
#include "support/scripted_peer.h"

namespace command_test {
namespace {

using namespace rtsp_access;
using trelvik_test::Script;
using trelvik_test::ScriptedPeer;

// Builds a 268-byte library record with the id in the first four bytes and the name after it.
// Zeroing first pads the name, so the whole record can be compared with the bytes sent. A name of
// 100 characters would fill its field without a terminator.
FaceLibRecord Library(uint32_t id, const char* name = "") {
    FaceLibRecord r;
    std::memset(&r, 0, sizeof r);
    putLe32(r.bytes, id);
    std::strncpy(reinterpret_cast<char*>(r.bytes + 4), name, 100);
    return r;
}

// Copying one byte less than the field keeps the last zero from memset, so a long id is cut but
// stays terminated.
FaceId Face(const char* id) {
    FaceId f;
    std::memset(&f, 0, sizeof f);
    std::strncpy(reinterpret_cast<char*>(f.bytes), id, sizeof f.bytes - 1);
    return f;
}

// The two lengths matter beyond the wire: the add export takes bare picture pointers, so these
// fields are what tells it how many bytes to read from each. They must match the buffers passed
// along.
FaceInfo InfoFor(size_t length1, size_t length2, const char* id) {
    FaceInfo info;
    std::memset(&info, 0, sizeof info);
    putLe32(info.bytes + kFaceInfoPic1LengthOffset, static_cast<uint32_t>(length1));
    putLe32(info.bytes + kFaceInfoPic2LengthOffset, static_cast<uint32_t>(length2));
    std::strncpy(reinterpret_cast<char*>(info.bytes + 16), id, 32);
    return info;
}

// Returns the face count of each library in the device's order, for at most 16 libraries. EXPECT
// is used because ASSERT cannot leave a function that returns a value; if the call fails and count
// stays -1, the loop does not run and the result is empty.
std::vector<uint32_t> LibraryFaceCounts(const DeviceLoginInfo& login) {
    std::vector<FaceLibEntry> entries(16);
    int32_t count = -1;
    EXPECT_EQ(NET_GetFaceLibList(&login, entries.data(), 16, &count), 1);
    std::vector<uint32_t> faces;
    for (int32_t i = 0; i < count; ++i)
        faces.push_back(getLe32(entries[i].bytes + kFaceLibEntryCountOffset));
    return faces;
}

// Wraps the bytes in the JPEG start and end markers, so {1, 2, 3} becomes 7 bytes. The content is
// no real image; the tests only look at the markers and compare bytes.
Bytes Jpeg(const Bytes& inner) {
    Bytes b(inner.size() + 4);
    b[0] = 0xFF;
    b[1] = 0xD8;
    for (size_t i = 0; i < inner.size(); ++i) b[2 + i] = inner[i];
    b[b.size() - 2] = 0xFF;
    b[b.size() - 1] = 0xD9;
    return b;
}

// More than four bytes are required, so two markers with nothing between them do not pass.
bool IsJpeg(const Bytes& b) {
    return b.size() > 4 && b[0] == 0xFF && b[1] == 0xD8 && b[b.size() - 2] == 0xFF &&
           b.back() == 0xD9;
}

// ---- libraries and faces against the simulated device ------------------------------------

TEST(FaceExports, LibrariesAreAddedListedAndDeleted) {
    SimulatedDevice device;
    ASSERT_TRUE(device.ok());
    // The simulated device starts with two libraries of three faces each; the later counts build
    // on this.
    EXPECT_EQ(LibraryFaceCounts(device.login()), (std::vector<uint32_t>{3, 3}));
    const FaceLibRecord added[] = {Library(40, "staff"), Library(41, "visitors")};
    EXPECT_EQ(NET_AddFaceLib(&device.login(), added, 2), 1);
    // New libraries are listed after the existing ones and hold no faces yet.
    EXPECT_EQ(LibraryFaceCounts(device.login()), (std::vector<uint32_t>{3, 3, 0, 0}));
    EXPECT_EQ(NET_DelFaceLib(&device.login(), added, 2), 1);
    EXPECT_EQ(NET_DelFaceLib(&device.login(), added, 1), 0) << "already gone: refused";
    EXPECT_EQ(LibraryFaceCounts(device.login()).size(), 2u);

    // Two libraries are left at this point, so a capacity of 1 cuts the list and count reports
    // what was stored, not what the device has. A capacity of 0 is an error and not an empty list.
    FaceLibEntry one;
    int32_t count = -1;
    EXPECT_EQ(NET_GetFaceLibList(&device.login(), &one, 1, &count), 1);
    EXPECT_EQ(count, 1) << "read up to the capacity";
    EXPECT_EQ(NET_GetFaceLibList(&device.login(), &one, 0, &count), 0);
    EXPECT_EQ(NET_AddFaceLib(&device.login(), added, 0), 0);
    EXPECT_EQ(NET_AddFaceLib(nullptr, added, 1), 0);
}

TEST(FaceExports, FacesAreAddedInEveryFormFetchedAndDeleted) {
    SimulatedDevice device;
    const DeviceLoginInfo& login = device.login();
    // Id 2 is the device's second library: the additions below change the second count from 3 to 6
    // and leave the first alone.
    const FaceLibRecord library = Library(2);
    const Bytes pic1 = Jpeg(Bytes{1, 2, 3});
    const Bytes pic2 = Jpeg(Bytes{9, 9});
    const FaceInfo info = InfoFor(pic1.size(), pic2.size(), "guest1");
    EXPECT_EQ(NET_AddFacePic2Lib(&login, &library, &info, pic1.data(), pic2.data()), 1);
    EXPECT_EQ(NET_AddFacePic2Lib(&login, &library, &info, pic1.data(), pic2.data()), 0)
        << "the same face twice is refused";

    // The other two forms carry a single picture and put their fields in different places: here
    // the face id starts at byte 8, in the third form at byte 4. Mixing them up would store the
    // face under a wrong id.
    FaceAddRecord2 second;
    std::memset(&second, 0, sizeof second);
    putLe32(second.bytes, 2);
    putLe32(second.bytes + kFaceAdd2LengthOffset, static_cast<uint32_t>(pic1.size()));
    std::memcpy(second.bytes + 8, "guest2", 6);
    EXPECT_EQ(NET_AddFacePic2Lib2(&login, &second, pic1.data()), 1);
    FaceAddRecord3 third;
    std::memset(&third, 0, sizeof third);
    putLe32(third.bytes, 2);
    std::memcpy(third.bytes + 4, "guest3", 6);
    putLe32(third.bytes + kFaceAdd3LengthOffset, static_cast<uint32_t>(pic2.size()));
    EXPECT_EQ(NET_AddFacePic2LibNew2(&login, &third, pic2.data()), 1);
    EXPECT_EQ(LibraryFaceCounts(login), (std::vector<uint32_t>{3, 6}));

    std::vector<FaceListEntry> faces(10);
    int32_t count = -1;
    ASSERT_EQ(NET_GetFaceListFromLib(&login, &library, faces.data(), 10, &count), 1);
    ASSERT_EQ(count, 6);
    EXPECT_EQ(NET_GetFaceListFromLib(&login, &library, faces.data(), 4, &count), 1);
    EXPECT_EQ(count, 4) << "read up to the capacity";

    // guest1 was added with two pictures and the fetch must return the first; guest3 has only the
    // one from the third form. Together they show that both kinds of record can be read back.
    for (const auto& [id, expected] : {std::pair<const char*, Bytes>{"guest1", pic1},
                                       std::pair<const char*, Bytes>{"guest3", pic2}}) {
        const FaceId face = Face(id);
        std::vector<uint8_t> picture(64, 0);
        int32_t length = -1;
        ASSERT_EQ(NET_GetFacePicFromLib(&login, &face, &library, picture.data(), 64, &length), 1)
            << id;
        ASSERT_EQ(length, static_cast<int32_t>(expected.size()));
        // The buffer is larger than either picture, so only the first length bytes are compared.
        EXPECT_EQ(Bytes(picture.begin(), picture.begin() + length), expected) << id;
    }
    const FaceId guest2 = Face("guest2");
    EXPECT_EQ(NET_DelFacePicFromLib(&login, &guest2, &library), 1);
    // Deleting a face that is already gone is refused, and the count shows that it fell by one
    // only, from 6 to 5.
    EXPECT_EQ(NET_DelFacePicFromLib(&login, &guest2, &library), 0);
    EXPECT_EQ(LibraryFaceCounts(login), (std::vector<uint32_t>{3, 5}));
}

TEST(FaceExports, ExtractionGivesPicturesAndFaceData) {
    SimulatedDevice device;
    const Bytes picture = Jpeg(Bytes{5, 6, 7, 8});
    // The request is one block of memory: a fixed part holding the picture's length, then the
    // picture itself. The export gets no separate size, so a wrong length would make it read too
    // little or run past the vector.
    Bytes request(kFaceExtractRequestSize, 0);
    PutLe32(request, kFaceExtractDataLengthOffset, static_cast<uint32_t>(picture.size()));
    request.insert(request.end(), picture.begin(), picture.end());

    FaceInfo info;
    std::vector<uint8_t> face(4096), scene(4096);
    // The capacity of 4096 applies to each of the two picture buffers, not to their sum.
    ASSERT_EQ(
        NET_ExtraFacePic(&device.login(), request.data(), &info, face.data(), scene.data(), 4096),
        1);
    const uint32_t length1 = getLe32(info.bytes + kFaceInfoPic1LengthOffset);
    const uint32_t length2 = getLe32(info.bytes + kFaceInfoPic2LengthOffset);
    // The device makes the face picture itself, so only its markers are checked, while the scene
    // must be the submitted picture byte for byte.
    EXPECT_TRUE(IsJpeg(Bytes(face.begin(), face.begin() + length1)));
    EXPECT_EQ(Bytes(scene.begin(), scene.begin() + length2), picture);
    // One byte less than the face picture needs is enough to fail the call; the capacity is an
    // exact limit.
    EXPECT_EQ(NET_ExtraFacePic(&device.login(), request.data(), &info, face.data(), scene.data(),
                               static_cast<int32_t>(length1) - 1),
              0)
        << "a picture larger than the buffers fails";

    // Running the same request twice must give identical bytes, which also shows that the whole
    // result is filled in, since neither record is initialised here.
    FaceExtractResult first, second;
    ASSERT_EQ(NET_ExtraFacePic2(&device.login(), request.data(), &first), 1);
    ASSERT_EQ(NET_ExtraFacePic2(&device.login(), request.data(), &second), 1);
    EXPECT_EQ(std::memcmp(first.bytes, second.bytes, sizeof first.bytes), 0);
}

TEST(FaceExports, SearchReadsUpToTheCapacity) {
    SimulatedDevice device;
    FaceSearchQuery query;
    std::memset(&query, 0, sizeof query);
    const Bytes data(100, 0x42);
    putLe32(query.bytes + kFaceSearchDataLengthOffset, static_cast<uint32_t>(data.size()));
    // There is one record more than the capacity passed to the call. Its 0xAB filling shows
    // afterwards whether anything was written past the end.
    std::vector<FacePicRecord> records(33);
    std::memset(records.data(), 0xAB, records.size() * sizeof(FacePicRecord));
    int32_t count = -1;
    ASSERT_EQ(
        NET_SearchFacePicture(&device.login(), &query, data.data(), records.data(), 32, &count, 0),
        1);
    // The device finds 20 captures: with room for 32 all are returned, with room for 5 the list is
    // cut to 5.
    EXPECT_EQ(count, 20);
    ASSERT_EQ(
        NET_SearchFacePicture(&device.login(), &query, data.data(), records.data(), 5, &count, 0),
        1);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(records[32].bytes[0], 0xAB);

    putLe32(query.bytes, 99);  // a library with no captures
    // With a data length of 0 no data follows the query, which is why the calls below may pass a
    // null data pointer.
    putLe32(query.bytes + kFaceSearchDataLengthOffset, 0);
    ASSERT_EQ(
        NET_SearchFacePicture(&device.login(), &query, nullptr, records.data(), 32, &count, 0), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(
        NET_SearchFacePicture(&device.login(), &query, nullptr, records.data(), 32, nullptr, 0), 0)
        << "the count is required";
}

// One run of the download test: name becomes the test's suffix, and extended selects which record
// form the simulated device answers with.
struct FormCase {
    const char* name;
    bool extended;
};

class FaceDownloadForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(FaceDownloadForms, EveryRecordWritesItsPictures) {
    auto config = trelvik_test::CommandPortConfig();
    config.extendedFaceRecords = GetParam().extended;
    SimulatedDevice device(config);
    FaceSearchQuery query;
    std::memset(&query, 0, sizeof query);
    std::vector<FacePicRecord> records(20);
    int32_t count = 0;
    ASSERT_EQ(
        NET_SearchFacePicture(&device.login(), &query, nullptr, records.data(), 20, &count, 0), 1);
    ASSERT_EQ(count, 20);
    ScratchDir dir;
    std::vector<std::string> names1, names2;
    for (int i = 0; i < count; ++i) {
        names1.push_back(dir.File("face" + std::to_string(i)));
        names2.push_back(dir.File("scene" + std::to_string(i)));
    }
    std::vector<const char*> paths1, paths2;
    for (int i = 0; i < count; ++i) {
        paths1.push_back(names1[i].c_str());
        paths2.push_back(names2[i].c_str());
    }
    // Every fifth capture has no scene picture: 20 faces and 16 scenes.
    EXPECT_EQ(NET_SaveFacePictureFile(&device.login(), records.data(), count, paths1.data(),
                                      paths2.data()),
              36);
    int scenes = 0;
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(IsJpeg(ReadFile(names1[i]))) << i;
        if (FileExists(names2[i])) {
            EXPECT_TRUE(IsJpeg(ReadFile(names2[i]))) << i;
            ++scenes;
        }
    }
    EXPECT_EQ(scenes, 16);

    // Without scene names the scenes are still read (the connection stays in step) and only
    // the faces are written.
    ScratchDir second;
    std::vector<std::string> again;
    std::vector<const char*> againPaths;
    for (int i = 0; i < count; ++i) again.push_back(second.File("face" + std::to_string(i)));
    for (const std::string& s : again) againPaths.push_back(s.c_str());
    EXPECT_EQ(
        NET_SaveFacePictureFile(&device.login(), records.data(), count, againPaths.data(), nullptr),
        20);
    for (int i = 0; i < count; ++i) EXPECT_EQ(ReadFile(again[i]), ReadFile(names1[i])) << i;
}

INSTANTIATE_TEST_SUITE_P(Forms, FaceDownloadForms,
                         ::testing::Values(FormCase{"Standard", false}, FormCase{"Extended", true}),
                         [](const ::testing::TestParamInfo<FormCase>& info) {
                             return info.param.name;
                         });

// ---- exact requests and replies, scripted -------------------------------------------------

constexpr size_t kLibraryRequest = kCommandHeaderSize + kFaceLibRecordSize;

// Libraries go out one at a time, each waiting for its answer. The device accepts the first by
// repeating the command code and rejects the second, which must end the call before the third is
// sent.
TEST(FaceScripted, RefusedSecondLibraryStopsAfterTwoRequests) {
    ScriptedPeer peer(Script()
                          .Expect(kLibraryRequest)
                          .Send(Message(cmd::kFaceLibAdd))
                          .Expect(kLibraryRequest)
                          .Send(Message(cmd::kAckRejected, Bytes{1, 1, 2, 0}))
                          .ReadUntilClosed());
    const DeviceLoginInfo login = LoginFor(peer.port());
    const FaceLibRecord libraries[] = {Library(1), Library(2), Library(3)};
    EXPECT_EQ(NET_AddFaceLib(&login, libraries, 3), 0);
    ASSERT_TRUE(peer.WaitForFinished(1, 3000));
    const std::string received = peer.Received(0);
    // One request is 8 + 268 = 276 bytes, so two make 552; a third would show as extra bytes.
    ASSERT_EQ(received.size(), 2 * kLibraryRequest) << "the third library is never sent";
    // The second request starts at byte 276, header first and then the unchanged record.
    EXPECT_EQ(received.substr(kLibraryRequest, 8), Header(cmd::kFaceLibAdd, 268));
    EXPECT_EQ(received.substr(kLibraryRequest + 8),
              std::string(reinterpret_cast<const char*>(libraries[1].bytes), 268));
}

TEST(FaceScripted, LibraryListReadsOnlyTheCapacity) {
    Bytes block(kFaceLibCountBlockSize, 0);
    PutLe32(block, 0, 8);
    Bytes entries;
    for (uint8_t i = 0; i < 8; ++i) {
        // Each entry is filled with a value of its own, 0x10 to 0x17, so entries read at the wrong
        // distance or in the wrong order would show in the check of byte 279.
        const Bytes e(kFaceLibEntrySize, static_cast<uint8_t>(0x10 + i));
        entries.insert(entries.end(), e.begin(), e.end());
    }
    ScriptedPeer peer(Script()
                          .Expect(kCommandHeaderSize)
                          .Send(Message(cmd::kFaceLibList, Concat({block, entries})))
                          .ReadUntilClosed());
    const DeviceLoginInfo login = LoginFor(peer.port());
    // The device announces eight entries and the caller offers room for five; the sixth element
    // here is only a guard.
    std::vector<FaceLibEntry> out(6);
    std::memset(out.data(), 0xEE, out.size() * sizeof(FaceLibEntry));
    int32_t count = -1;
    EXPECT_EQ(NET_GetFaceLibList(&login, out.data(), 5, &count), 1);
    EXPECT_EQ(count, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i].bytes[279], 0x10 + i);
    EXPECT_EQ(out[5].bytes[0], 0xEE) << "nothing written past the capacity";
    ASSERT_TRUE(peer.WaitForFinished(1, 3000));
    EXPECT_EQ(peer.Received(0), Header(cmd::kFaceLibList, 0));
}

TEST(FaceScripted, NegativeOrOversizedDeviceLengthsFailWithoutReading) {
    // A face list whose library entry announces -1 faces, and a face picture announcing more
    // than the caller's buffer.
    Bytes entry(kFaceLibEntrySize, 0);
    // Read as a signed number this is -1. Taken as a count without a check, it would turn into an
    // enormous read.
    PutLe32(entry, kFaceLibEntryCountOffset, 0xFFFFFFFF);
    ScriptedPeer lists(Script()
                           .Expect(kLibraryRequest)
                           .Send(Message(cmd::kFaceList, Concat({entry, Bytes(128, 1)})))
                           .ReadUntilClosed());
    DeviceLoginInfo login = LoginFor(lists.port());
    const FaceLibRecord library = Library(1);
    FaceListEntry faces[2];
    // 77 is a marker: a failed call must leave the caller's count alone. The same idea is used for
    // length and the buffer's 0x55 filling below.
    int32_t count = 77;
    EXPECT_EQ(NET_GetFaceListFromLib(&login, &library, faces, 2, &count), 0);
    EXPECT_EQ(count, 77);

    Bytes info(kFaceInfoSize, 0);
    // One byte more than the 64-byte buffer is the smallest length that has to be refused.
    PutLe32(info, kFaceInfoPic1LengthOffset, 65);
    ScriptedPeer pictures(Script()
                              .Expect(kCommandHeaderSize + kFaceLibAndIdSize)
                              .Send(Message(cmd::kFacePicture, Concat({info, Bytes(65, 3)})))
                              .ReadUntilClosed());
    login = LoginFor(pictures.port());
    const FaceId face = Face("x");
    std::vector<uint8_t> buffer(64, 0x55);
    int32_t length = -1;
    EXPECT_EQ(NET_GetFacePicFromLib(&login, &face, &library, buffer.data(), 64, &length), 0);
    // The device did send the 65 bytes, but none of them, not even the part that would fit, may
    // reach the buffer.
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0x55));
    EXPECT_EQ(length, -1);
    ASSERT_TRUE(pictures.WaitForFinished(1, 3000));
    // The length 332 is the library record and the face id together, 268 + 64.
    EXPECT_EQ(pictures.Received(0),
              Header(cmd::kFacePicture, 332) +
                  std::string(reinterpret_cast<const char*>(library.bytes), 268) +
                  std::string(reinterpret_cast<const char*>(face.bytes), 64));
}

TEST(FaceScripted, AddFaceSendsItsPartsAndRefusesMissingPictures) {
    const FaceLibRecord library = Library(2);
    const Bytes pic1 = Jpeg(Bytes{1, 2, 3});
    {
        // Picture 2 announced with no picture 2: nothing is sent at all.
        ScriptedPeer peer(Script().ReadUntilClosed());
        const DeviceLoginInfo login = LoginFor(peer.port());
        const FaceInfo info = InfoFor(pic1.size(), 10, "a");
        EXPECT_EQ(NET_AddFacePic2Lib(&login, &library, &info, pic1.data(), nullptr), 0);
        // No connection at all means the missing picture is noticed before connecting, not halfway
        // through the message.
        EXPECT_EQ(peer.ConnectionCount(), 0u);
    }
    {
        // Picture 2 length 0: the earlier parts go out, the empty part fails the call.
        ScriptedPeer peer(Script().ReadUntilClosed());
        const DeviceLoginInfo login = LoginFor(peer.port());
        const FaceInfo info = InfoFor(pic1.size(), 0, "b");
        // pic1 stands in as the second picture so that the pointer is not null. The call then
        // passes the missing-picture check and fails at the empty part instead.
        EXPECT_EQ(NET_AddFacePic2Lib(&login, &library, &info, pic1.data(), pic1.data()), 0);
        ASSERT_TRUE(peer.WaitForFinished(1, 3000));
        // The header was sent before the failure and announces 268 + 96 + 7 = 371 bytes, with 0
        // for the second picture. The three parts that follow match that length.
        EXPECT_EQ(peer.Received(0),
                  Header(cmd::kFaceAdd, static_cast<uint32_t>(364 + pic1.size())) +
                      std::string(reinterpret_cast<const char*>(library.bytes), 268) +
                      std::string(reinterpret_cast<const char*>(info.bytes), 96) + AsText(pic1));
    }
}

TEST(FaceScripted, SearchWithAnotherCodeLogsBothCodes) {
    ScriptedPeer peer(Script()
                          .Expect(kCommandHeaderSize + kFaceSearchQuerySize)
                          .Send(Message(cmd::kFaceSearch + 1, Bytes(48, 0)))
                          .ReadUntilClosed());
    const DeviceLoginInfo login = LoginFor(peer.port());
    // Created before the call, because it only collects lines logged during its lifetime.
    LogLines log;
    FaceSearchQuery query;
    std::memset(&query, 0, sizeof query);
    FacePicRecord records[4];
    int32_t count = -1;
    EXPECT_EQ(NET_SearchFacePicture(&login, &query, nullptr, records, 4, &count, 0), 0);
    // The log prints codes in hexadecimal: the received code is one above the required search
    // code.
    EXPECT_EQ(log.Count("Search face pic err with recv wrong msg head:2010f, require:2010e"), 1);
}

// A download reply as a device sends it: no header of its own, the head straight away. The
// head's first 8 bytes have the shape of a header (the length of the rest, the code); the part
// lengths (each including its information block) sit at 12 and 16, or 16 and 20 in the
// extended form.
std::string DownloadReply(size_t headSize, size_t part1At, size_t part2At, uint32_t part1,
                          uint32_t part2, const Bytes& parts) {
    Bytes head(headSize, 0);
    PutLe32(head, 0, static_cast<uint32_t>(headSize - kCommandHeaderSize + parts.size()));
    PutLe32(head, 4, cmd::kFaceDownload);
    PutLe32(head, 8, 0x11111111);  // a field of the head that looks like nothing the client reads
    PutLe32(head, part1At, part1);
    PutLe32(head, part2At, part2);
    const Bytes reply = Concat({head, parts});
    return std::string(reply.begin(), reply.end());
}
std::string DownloadReply(uint32_t part1, uint32_t part2, const Bytes& parts) {
    return DownloadReply(kFaceHeadSize, kFaceHeadPart1Offset, kFaceHeadPart2Offset, part1, part2,
                         parts);
}

TEST(FaceScripted, DownloadSkipsABrokenRecordAfterReconnecting) {
    constexpr size_t kRequest = kCommandHeaderSize + kFacePictureRecordSize;
    const Bytes info(kFaceInfoSize, 0);
    const Bytes face = Jpeg(Bytes{4, 4});
    const Bytes scene = Jpeg(Bytes{8, 8, 8});
    // Connection 1: record 1 with both pictures, then record 2 announces part 1 length 0.
    // Connection 2: record 3 with a face only.
    ScriptedPeer peer(
        {Script()
             .Expect(kRequest)
             .Send(DownloadReply(static_cast<uint32_t>(96 + face.size()),
                                 static_cast<uint32_t>(96 + scene.size()),
                                 Concat({info, face, info, scene})))
             .Expect(kRequest)
             .Send(DownloadReply(0, 0, info))
             .ReadUntilClosed(),
         Script()
             .Expect(kRequest)
             .Send(DownloadReply(static_cast<uint32_t>(96 + face.size()), 0, Concat({info, face})))
             .ReadUntilClosed()});
    const DeviceLoginInfo login = LoginFor(peer.port());
    LogLines log;
    ScratchDir dir;
    std::vector<std::string> n1 = {dir.File("f1"), dir.File("f2"), dir.File("f3")};
    std::vector<std::string> n2 = {dir.File("s1"), dir.File("s2"), dir.File("s3")};
    const char* p1[] = {n1[0].c_str(), n1[1].c_str(), n1[2].c_str()};
    const char* p2[] = {n2[0].c_str(), n2[1].c_str(), n2[2].c_str()};
    FacePicRecord records[3];
    std::memset(records, 0, sizeof records);
    // Numbering the first byte makes the three records different, so the request on the second
    // connection can be recognised as the third record and not a repeat of the second.
    for (uint8_t i = 0; i < 3; ++i) records[i].bytes[0] = i;
    // The result counts files written: two for the first record, none for the broken one and one
    // for the last. A skipped record does not make the call fail.
    EXPECT_EQ(NET_SaveFacePictureFile(&login, records, 3, p1, p2), 3);
    EXPECT_EQ(ReadFile(n1[0]), face);
    EXPECT_EQ(ReadFile(n2[0]), scene);
    EXPECT_FALSE(FileExists(n1[1]));
    EXPECT_EQ(ReadFile(n1[2]), face);
    // A second part of length 0 means there is no scene, so the name given for it is never
    // created.
    EXPECT_FALSE(FileExists(n2[2]));
    EXPECT_EQ(log.Count("Face pic1 length error, reconnect and skip this picture"), 1);
    ASSERT_TRUE(peer.WaitForFinished(2, 3000));
    EXPECT_EQ(peer.Received(1).substr(kCommandHeaderSize),
              std::string(reinterpret_cast<const char*>(records[2].bytes), 24))
        << "the record after the broken one goes out on the new connection";
}

TEST(FaceScripted, PictureLongerThanTheCapIsSkippedWithoutSizingABuffer) {
    constexpr size_t kRequest = kCommandHeaderSize + kFacePictureRecordSize;
    const Bytes info(kFaceInfoSize, 0);
    const Bytes face = Jpeg(Bytes{9});
    const uint32_t huge = static_cast<uint32_t>(kFaceInfoSize + 16u * 1024 * 1024 + 1);  // 16 MiB cap
    // Part 1 over the cap fails its record; part 2 over the cap fails after picture 1 is kept.
    // Both failures are logged, though they come within a second of each other.
    ScriptedPeer peer({Script().Expect(kRequest).Send(DownloadReply(huge, 0, info)).ReadUntilClosed(),
                       Script()
                           .Expect(kRequest)
                           .Send(DownloadReply(static_cast<uint32_t>(96 + face.size()), huge,
                                               Concat({info, face, info})))
                           .ReadUntilClosed(),
                       Script().ReadUntilClosed()});
    const DeviceLoginInfo login = LoginFor(peer.port());
    LogLines log;
    ScratchDir dir;
    const std::string f1 = dir.File("f1"), f2 = dir.File("f2"), s1 = dir.File("s1"),
                      s2 = dir.File("s2");
    const char* faces[] = {f1.c_str(), f2.c_str()};
    const char* scenes[] = {s1.c_str(), s2.c_str()};
    FacePicRecord records[2];
    std::memset(records, 0, sizeof records);
    EXPECT_EQ(NET_SaveFacePictureFile(&login, records, 2, faces, scenes), 1);
    EXPECT_FALSE(FileExists(f1));
    EXPECT_EQ(ReadFile(f2), face);
    EXPECT_FALSE(FileExists(s2));
    EXPECT_EQ(log.Count("Face pic1 length error, reconnect and skip this picture"), 1);
    EXPECT_EQ(log.Count("Recv face pic2 data error, reconnect and skip this picture"), 1);
}

TEST(FaceScripted, ExtendedFormIsChosenByTheFirstRecordForAll) {
    constexpr size_t kRequest = kCommandHeaderSize + kFacePictureRecordSize;
    const Bytes info(kFaceInfoExtSize, 0x61);
    const Bytes face = Jpeg(Bytes{1, 2, 3, 4, 5});
    const Bytes scene = Jpeg(Bytes{6});
    const std::string reply = DownloadReply(
        kFaceHeadExtSize, kFaceHeadExtPart1Offset, kFaceHeadExtPart2Offset,
        static_cast<uint32_t>(kFaceInfoExtSize + face.size()),
        static_cast<uint32_t>(kFaceInfoExtSize + scene.size()), Concat({info, face, info, scene}));
    ScriptedPeer peer(
        Script().Expect(kRequest).Send(reply).Expect(kRequest).Send(reply).ReadUntilClosed());
    const DeviceLoginInfo login = LoginFor(peer.port());
    ScratchDir dir;
    const std::string f1 = dir.File("f1"), f2 = dir.File("f2"), s1 = dir.File("s1"),
                      s2 = dir.File("s2");
    const char* faces[] = {f1.c_str(), f2.c_str()};
    const char* scenes[] = {s1.c_str(), s2.c_str()};
    FacePicRecord records[2];
    std::memset(records, 0, sizeof records);
    records[0].bytes[kFacePictureFormOffset] = kFaceFormExtended;  // the second says standard
    EXPECT_EQ(NET_SaveFacePictureFile(&login, records, 2, faces, scenes), 4);
    for (const std::string& f : {f1, f2}) EXPECT_EQ(ReadFile(f), face);
    for (const std::string& s : {s1, s2}) EXPECT_EQ(ReadFile(s), scene);
    EXPECT_EQ(peer.ConnectionCount(), 1u) << "no record failed";
}

// A device that answers the first of three downloads with a face alone and then vanishes
// (VanishingDevice): the second fails and the reconnection after it is refused.
struct VanishingDownload {
    const Bytes face = Jpeg(Bytes{7});
    VanishingDevice device{kCommandHeaderSize + kFacePictureRecordSize,
                           DownloadReply(static_cast<uint32_t>(96 + face.size()), 0,
                                         Concat({Bytes(kFaceInfoSize, 0), face}))};
    const DeviceLoginInfo login = LoginFor(device.port());
    ScratchDir dir;
    const std::string f1 = dir.File("f1"), f2 = dir.File("f2"), f3 = dir.File("f3");
    const char* faces[3] = {f1.c_str(), f2.c_str(), f3.c_str()};
    FacePicRecord records[3] = {};
};

TEST(FaceScripted, FailedReconnectStopsTheDownload) {
    VanishingDownload d;
    ASSERT_GT(d.device.port(), 0);
    LogLines log;
    EXPECT_EQ(NET_SaveFacePictureFile(&d.login, d.records, 3, d.faces, nullptr), 1);
    EXPECT_EQ(ReadFile(d.f1), d.face);
    EXPECT_EQ(log.Count("Recv face pic head error, reconnect and skip this picture"), 1);
    EXPECT_EQ(log.Count("Reconnect error"), 1);
    EXPECT_FALSE(FileExists(d.f3)) << "the download stopped";
}

// Each record's bits say what became of it, which the file count cannot: a file that cannot be
// written, a picture 2 the device does not have, a download that broke off after picture 1 and
// one that broke off before it.
TEST(FaceScripted, EachRecordSaysWhatWasWritten) {
    constexpr size_t kRequest = kCommandHeaderSize + kFacePictureRecordSize;
    const Bytes info(kFaceInfoSize, 0);
    const Bytes face = Jpeg(Bytes{3});
    const Bytes scene = Jpeg(Bytes{5, 5});
    const auto part1 = static_cast<uint32_t>(kFaceInfoSize + face.size());
    const std::string both =
        DownloadReply(part1, static_cast<uint32_t>(kFaceInfoSize + scene.size()),
                      Concat({info, face, info, scene}));
    // Connection 1: records 0 to 2 whole (record 1 has no picture 2), then record 3 announces a
    // part 2 shorter than its information block. Connection 2: record 4 announces part 1 length
    // 0. Connection 3: record 5 whole.
    ScriptedPeer peer({Script()
                           .Expect(kRequest)
                           .Send(both)
                           .Expect(kRequest)
                           .Send(DownloadReply(part1, 0, Concat({info, face})))
                           .Expect(kRequest)
                           .Send(both)
                           .Expect(kRequest)
                           .Send(DownloadReply(part1, 10, Concat({info, face})))
                           .ReadUntilClosed(),
                       Script().Expect(kRequest).Send(DownloadReply(0, 0, info)).ReadUntilClosed(),
                       Script().Expect(kRequest).Send(both).ReadUntilClosed()});
    const DeviceLoginInfo login = LoginFor(peer.port());
    ScratchDir dir;
    std::vector<std::string> n1, n2;
    std::vector<const char*> p1, p2;
    for (int i = 0; i < 6; ++i) {
        n1.push_back(dir.File("f" + std::to_string(i)));
        n2.push_back(dir.File("s" + std::to_string(i)));
    }
    ASSERT_TRUE(std::filesystem::create_directory(n1[2]));  // picture 1 of record 2 cannot open
    for (int i = 0; i < 6; ++i) {
        p1.push_back(n1[i].c_str());
        p2.push_back(n2[i].c_str());
    }
    FacePicRecord records[6];
    std::memset(records, 0, sizeof records);
    int32_t results[6];
    std::memset(results, 0x7F, sizeof results);
    EXPECT_EQ(NET_SaveFacePictureFileEx(&login, records, 6, p1.data(), p2.data(), results), 7);
    const int32_t expected[6] = {
        NET_FACE_SAVED_PICTURE1 | NET_FACE_SAVED_PICTURE2,
        NET_FACE_SAVED_PICTURE1 | NET_FACE_NO_PICTURE2,
        NET_FACE_SAVED_PICTURE2,
        NET_FACE_SAVED_PICTURE1 | NET_FACE_DOWNLOAD_FAILED,
        NET_FACE_DOWNLOAD_FAILED,
        NET_FACE_SAVED_PICTURE1 | NET_FACE_SAVED_PICTURE2,
    };
    for (int i = 0; i < 6; ++i) EXPECT_EQ(results[i], expected[i]) << "record " << i;
    EXPECT_EQ(ReadFile(n2[2]), scene);
    EXPECT_EQ(ReadFile(n1[3]), face) << "picture 1 of the broken record stays written";

    // Without picture 2 names, a picture 2 the device sends is read but not written.
    ScriptedPeer one(Script().Expect(kRequest).Send(both).ReadUntilClosed());
    const DeviceLoginInfo oneLogin = LoginFor(one.port());
    EXPECT_EQ(NET_SaveFacePictureFileEx(&oneLogin, records, 1, p1.data(), nullptr, results), 1);
    EXPECT_EQ(results[0], NET_FACE_SAVED_PICTURE1);
}

// Records after a failed reconnection and every record of a call that cannot start are marked
// failed, whatever the caller's array held.
TEST(FaceScripted, RecordsNeverReachedAreMarkedFailed) {
    VanishingDownload d;
    ASSERT_GT(d.device.port(), 0);
    int32_t results[3] = {0, 0, 0};
    EXPECT_EQ(NET_SaveFacePictureFileEx(&d.login, d.records, 3, d.faces, nullptr, results), 1);
    EXPECT_EQ(results[0], NET_FACE_SAVED_PICTURE1 | NET_FACE_NO_PICTURE2);
    EXPECT_EQ(results[1], NET_FACE_DOWNLOAD_FAILED);
    EXPECT_EQ(results[2], NET_FACE_DOWNLOAD_FAILED) << "never asked for";

    trelvik_test::RefusingPort refusing;
    ASSERT_TRUE(refusing.ok());
    const DeviceLoginInfo refused = LoginFor(refusing.port());
    std::memset(results, 0, sizeof results);
    EXPECT_EQ(NET_SaveFacePictureFileEx(&refused, d.records, 3, d.faces, nullptr, results), 0);
    for (int32_t r : results) EXPECT_EQ(r, NET_FACE_DOWNLOAD_FAILED);
    std::memset(results, 0, sizeof results);
    EXPECT_EQ(NET_SaveFacePictureFileEx(nullptr, d.records, 3, d.faces, nullptr, results), 0);
    for (int32_t r : results) EXPECT_EQ(r, NET_FACE_DOWNLOAD_FAILED);
}

// A device that accepts and never reads: adding an 8 MiB picture fails once one wait (5 s)
// passes without room for a byte, instead of blocking for good.
TEST(FaceScripted, AddingAPictureToADeviceThatStopsReadingFails) {
    ScriptedPeer peer(Script().Stall());
    const DeviceLoginInfo login = LoginFor(peer.port());
    const Bytes picture(8 * 1024 * 1024, 0x55);
    const FaceLibRecord library = Library(1);
    const FaceInfo info = InfoFor(picture.size(), 0, "big");
    EXPECT_EQ(NET_AddFacePic2Lib(&login, &library, &info, picture.data(), nullptr), 0);
}

// ---- the device's length faults ---------------------------------------------------------

TEST(FaceFaults, LengthFaultsStayInsideTheCallersBuffers) {
    for (devsim::CommandFault mode :
         {devsim::CommandFault::HugeLength, devsim::CommandFault::OverAnnounce,
          devsim::CommandFault::WrongCodes}) {
        auto config = trelvik_test::CommandPortConfig();
        config.faults.mode = mode;
        SimulatedDevice device(config);
        FaceSearchQuery query;
        std::memset(&query, 0, sizeof query);
        std::vector<FacePicRecord> records(33);
        std::memset(records.data(), 0xAB, records.size() * sizeof(FacePicRecord));
        int32_t count = -1;
        EXPECT_EQ(NET_SearchFacePicture(&device.login(), &query, nullptr, records.data(), 32,
                                        &count, 300),
                  0)
            << static_cast<int>(mode);
        EXPECT_EQ(records[32].bytes[0], 0xAB);
        for (size_t i = 20; i < 33; ++i) EXPECT_EQ(records[i].bytes[0], 0xAB) << i;
    }
}

TEST(FaceFaults, ATrickledReplyStillArrivesWhole) {
    auto config = trelvik_test::CommandPortConfig();
    config.faults.mode = devsim::CommandFault::Trickle;
    config.faults.trickleMs = 1;
    SimulatedDevice device(config);
    EXPECT_EQ(LibraryFaceCounts(device.login()), (std::vector<uint32_t>{3, 3}));
}

}  // namespace
}  // namespace command_test
