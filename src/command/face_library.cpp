#include "command/face_library.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "command/picture_file.h"
#include "platform/debug_output.h"

namespace rtsp_access {
namespace {

// Closes the session on every path out of an exchange.
class Closing {
  public:
    explicit Closing(DeviceSession& session) : session_(session) {}
    ~Closing() { session_.Close(); }
    Closing(const Closing&) = delete;
    Closing& operator=(const Closing&) = delete;

  private:
    DeviceSession& session_;
};

// Consumes only the header and ignores its length, so any payload is still waiting on the
// connection and the caller must know how much to read next.
bool ReplyIs(DeviceSession& session, uint32_t code) {
    CommandHeader header;
    return session.ReceiveHeader(&header) && header.command == code;
}

// A length field of a record the caller passes: usable when 0 or more.
bool CallerLength(const uint8_t* record, size_t offset, size_t* length) {
    // Read as signed, so a field of four FF bytes is -1 and is refused instead of becoming a
    // length of 4294967295. On refusal *length keeps its old value.
    const int32_t value = getLe32s(record + offset);
    if (value < 0) return false;
    *length = static_cast<size_t>(value);
    return true;
}

// A length the device announces for a buffer of capacity bytes: usable when 0..capacity.
bool DeviceLength(int32_t value, int32_t capacity) { return value >= 0 && value <= capacity; }

// Number of entries to read: the device's count bounded by the caller's capacity; false when
// the device's count is negative.
bool EntriesToRead(int32_t announced, int32_t capacity, size_t* n) {
    // A device that announces 500 entries to a caller with room for 100 gives n = 100; the other
    // 400 stay unread and are dropped when the connection closes.
    if (announced < 0) return false;
    *n = static_cast<size_t>(std::min(announced, capacity));
    return true;
}

// Sends a request whose data part follows its fixed record in the same caller buffer.
bool SendWithData(DeviceSession& session, uint32_t code, const uint8_t* request, size_t recordSize,
                  size_t lengthOffset) {
    size_t dataLength = 0;
    if (!CallerLength(request, lengthOffset, &dataLength)) return false;
    // The request must be one contiguous buffer: a 268-byte record whose length field says 1000
    // goes out as a single payload of 1268 bytes. Nothing here can see where the buffer ends, so
    // the field must match what the caller really holds.
    return session.SendCommand(code, request, recordSize + dataLength);
}

// The two forms of a face picture download.
struct DownloadForm {
    // head and info are the sizes of the two blocks that open a reply; the offsets tell where in
    // the head the announced lengths of part 1 and part 2 stand. The exchange code is the same for
    // both forms and takes every size from here.
    size_t head;
    size_t info;
    size_t part1Offset;
    size_t part2Offset;
};
constexpr DownloadForm kStandardForm{kFaceHeadSize, kFaceInfoSize, kFaceHeadPart1Offset,
                                     kFaceHeadPart2Offset};
constexpr DownloadForm kExtendedForm{kFaceHeadExtSize, kFaceInfoExtSize, kFaceHeadExtPart1Offset,
                                     kFaceHeadExtPart2Offset};

// Why one download record failed, in the order of the exchange.
enum class ItemFailure { kNone, kSend, kHead, kPicture1Length, kPicture1, kPicture2 };

// Each failure logs from a place of its own: the log's repeat filter counts lines per format,
// and one shared "%s" would hide a second kind of failure within its window.
void LogFailure(ItemFailure failure) {
    switch (failure) {
        case ItemFailure::kSend:
            TRELVIK_LOG_ERROR("Send face pic data req cmd err, reconnect and skip this picture");
            break;
        case ItemFailure::kHead:
            TRELVIK_LOG_ERROR("Recv face pic head error, reconnect and skip this picture");
            break;
        case ItemFailure::kPicture1Length:
            TRELVIK_LOG_ERROR("Face pic1 length error, reconnect and skip this picture");
            break;
        case ItemFailure::kPicture1:
            TRELVIK_LOG_ERROR("Recv face pic1 data error, reconnect and skip this picture");
            break;
        case ItemFailure::kPicture2:
            TRELVIK_LOG_ERROR("Recv face pic2 data error, reconnect and skip this picture");
            break;
        case ItemFailure::kNone:
            break;
    }
}

// Reads one part (an information block, then its picture) whose announced length includes the
// block; false when it is shorter than the block, too long, or does not arrive.
bool ReceivePart(DeviceSession& session, const DownloadForm& form, int32_t announced,
                 std::vector<uint8_t>* info, std::vector<uint8_t>* picture) {
    // The sign is tested first because the cast would turn -1 into a huge size that passes the
    // second test. With a 96-byte block, 1096 announced leaves 1000 picture bytes, and exactly 96
    // leaves an empty picture.
    if (announced < 0 || static_cast<size_t>(announced) < form.info) return false;
    const size_t length = static_cast<size_t>(announced) - form.info;
    if (length > kMaxFacePictureBytes) return false;
    // At least one byte is kept because data() of an empty vector may be null.
    picture->resize(std::max<size_t>(length, 1));
    return session.ReceiveBytes(info->data(), form.info) &&
           session.ReceiveBytes(picture->data(), length);
}

// Downloads one record's pictures; files written are added to *written and the record's
// kFaceSaved* bits to *outcome.
ItemFailure DownloadOne(DeviceSession& session, const DownloadForm& form, const uint8_t* record,
                        const char* name1, const char* name2, std::vector<uint8_t>* head,
                        std::vector<uint8_t>* info, std::vector<uint8_t>* picture, int32_t* written,
                        int32_t* outcome) {
    if (!session.SendCommand(cmd::kFaceDownload, record, kFacePictureRecordSize))
        return ItemFailure::kSend;
    // The reply is the head itself (its first bytes have the shape of a header; no header comes
    // before it), then part 1's information block, read before the lengths are looked at.
    if (!session.ReceiveBytes(head->data(), form.head) ||
        !session.ReceiveBytes(info->data(), form.info))
        return ItemFailure::kHead;
    const int32_t length1 = getLe32s(head->data() + form.part1Offset);
    if (length1 <= 0 || static_cast<size_t>(length1) < form.info)
        return ItemFailure::kPicture1Length;
    const size_t picture1 = static_cast<size_t>(length1) - form.info;
    if (picture1 > kMaxFacePictureBytes) return ItemFailure::kPicture1Length;
    picture->resize(std::max<size_t>(picture1, 1));
    if (!session.ReceiveBytes(picture->data(), picture1)) return ItemFailure::kPicture1;
    if (WritePictureFile(name1, picture->data(), picture1)) {
        ++*written;
        *outcome |= kFaceSavedPicture1;
    }

    const int32_t length2 = getLe32s(head->data() + form.part2Offset);
    if (length2 == 0) {
        *outcome |= kFaceSavedNoPicture2;
        return ItemFailure::kNone;
    }
    // Picture 2 is read even when nobody wants its file, so the connection stays in step.
    if (!ReceivePart(session, form, length2, info, picture)) return ItemFailure::kPicture2;
    if (name2 != nullptr &&
        WritePictureFile(name2, picture->data(), static_cast<size_t>(length2) - form.info)) {
        ++*written;
        *outcome |= kFaceSavedPicture2;
    }
    return ItemFailure::kNone;
}

}  // namespace

int32_t ChangeFaceLibraries(DeviceSession& session, uint32_t code, const uint8_t* libraries,
                            int32_t count) {
    if (libraries == nullptr || count <= 0) return 0;
    Closing closing(session);
    if (!session.Connect(kSessionDefaultTimeoutMs)) return 0;
    // Requests and replies alternate: the next record goes out only after the reply to the
    // previous one carried the same code. If the third record fails, the first two have already
    // been acknowledged and are not taken back, although the result is 0.
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* library = libraries + static_cast<size_t>(i) * kFaceLibRecordSize;
        if (!session.SendCommand(code, library, kFaceLibRecordSize) || !ReplyIs(session, code))
            return 0;
    }
    return 1;
}

int32_t ListFaceLibraries(DeviceSession& session, uint8_t* entries, int32_t capacity,
                          int32_t* count) {
    if (entries == nullptr || capacity <= 0) return 0;
    Closing closing(session);
    if (!session.Connect(kSessionDefaultTimeoutMs)) return 0;
    uint8_t block[kFaceLibCountBlockSize];
    size_t n = 0;
    // The tests run left to right and stop at the first failure, so block is decoded only once it
    // has been filled, and n is used only after its range was settled.
    if (!session.SendCommand(cmd::kFaceLibList, nullptr, 0) ||
        !ReplyIs(session, cmd::kFaceLibList) || !session.ReceiveBytes(block, sizeof block) ||
        !EntriesToRead(getLe32s(block), capacity, &n))
        return 0;
    // With n = 0 this reads nothing and the call succeeds with a count of 0. If the read fails,
    // count is left alone but entries may be partly overwritten.
    if (!session.ReceiveBytes(entries, n * kFaceLibEntrySize)) return 0;
    if (count != nullptr) *count = static_cast<int32_t>(n);
    return 1;
}

int32_t ListFaces(DeviceSession& session, const uint8_t* library, uint8_t* entries,
                  int32_t capacity, int32_t* count) {
    if (library == nullptr || entries == nullptr || capacity <= 0) return 0;
    Closing closing(session);
    if (!session.Connect(kSessionDefaultTimeoutMs)) return 0;
    CommandHeader header;  // its code is not compared
    uint8_t entry[kFaceLibEntrySize];
    size_t n = 0;
    // The device sends one library entry ahead of the faces, and the number of faces is taken from
    // it. The entry stays in a local buffer; the caller gets only the count and the face entries.
    if (!session.SendCommand(cmd::kFaceList, library, kFaceLibRecordSize) ||
        !session.ReceiveHeader(&header) || !session.ReceiveBytes(entry, sizeof entry) ||
        !EntriesToRead(getLe32s(entry + kFaceLibEntryCountOffset), capacity, &n))
        return 0;
    if (!session.ReceiveBytes(entries, n * kFaceListEntrySize)) return 0;
    if (count != nullptr) *count = static_cast<int32_t>(n);
    return 1;
}

int32_t GetFacePicture(DeviceSession& session, const uint8_t* faceId, const uint8_t* library,
                       uint8_t* picture, int32_t capacity, int32_t* length) {
    if (faceId == nullptr || library == nullptr || picture == nullptr || capacity <= 0) return 0;
    Closing closing(session);
    if (!session.Connect(kSessionDefaultTimeoutMs)) return 0;
    CommandHeader header;  // its code is not compared
    uint8_t info[kFaceInfoSize];
    // On the wire the library record comes before the face id, the reverse of the parameter order.
    if (!session.SendParts(cmd::kFacePicture,
                           {{library, kFaceLibRecordSize}, {faceId, kFaceIdSize}}) ||
        !session.ReceiveHeader(&header) || !session.ReceiveBytes(info, sizeof info))
        return 0;
    const int32_t length1 = getLe32s(info + kFaceInfoPic1LengthOffset);
    // Here the length counts picture bytes alone, unlike the download lengths, which include the
    // information block. A picture that does not fit is refused, not cut: 50001 bytes for a
    // capacity of 50000 gives 0 and leaves picture untouched.
    if (!DeviceLength(length1, capacity)) return 0;
    if (!session.ReceiveBytes(picture, static_cast<size_t>(length1))) return 0;
    if (length != nullptr) *length = length1;
    return 1;
}

int32_t ExtractFacePictures(DeviceSession& session, const uint8_t* request, uint8_t* info,
                            uint8_t* picture1, uint8_t* picture2, int32_t capacity) {
    if (request == nullptr || info == nullptr || picture1 == nullptr || picture2 == nullptr ||
        capacity <= 0)
        return 0;
    Closing closing(session);
    if (!session.Connect(kSessionDefaultTimeoutMs)) return 0;
    if (!SendWithData(session, cmd::kFaceExtract, request, kFaceExtractRequestSize,
                      kFaceExtractDataLengthOffset) ||
        !ReplyIs(session, cmd::kFaceExtract) || !session.ReceiveBytes(info, kFaceInfoSize))
        return 0;
    const int32_t length1 = getLe32s(info + kFaceInfoPic1LengthOffset);
    const int32_t length2 = getLe32s(info + kFaceInfoPic2LengthOffset);
    // Both lengths are checked before either picture is read, and against the same capacity, so
    // picture1 and picture2 must each have room for that many bytes. info has been filled by this
    // point even if the call then returns 0.
    if (!DeviceLength(length1, capacity) || !DeviceLength(length2, capacity)) return 0;
    return session.ReceiveBytes(picture1, static_cast<size_t>(length1)) &&
                   session.ReceiveBytes(picture2, static_cast<size_t>(length2))
               ? 1
               : 0;
}

int32_t AddFace(DeviceSession& session, const uint8_t* library, const uint8_t* info,
                const uint8_t* picture1, const uint8_t* picture2) {
    if (library == nullptr || info == nullptr || picture1 == nullptr) return 0;
    size_t length1 = 0;
    size_t length2 = 0;
    // These lengths decide how many bytes are read from picture1 and picture2, so each buffer must
    // hold at least what the information block says.
    if (!CallerLength(info, kFaceInfoPic1LengthOffset, &length1) ||
        !CallerLength(info, kFaceInfoPic2LengthOffset, &length2))
        return 0;
    // A picture 2 that is announced but missing would send fewer bytes than the header says.
    if (length2 != 0 && picture2 == nullptr) return 0;
    Closing closing(session);
    if (!session.Connect(kSessionDefaultTimeoutMs)) return 0;
    // The order of the parts is the wire order. Pictures of 1000 and 500 bytes are announced as
    // 268 + 96 + 1000 + 500 = 1864 bytes.
    return session.SendParts(cmd::kFaceAdd, {{library, kFaceLibRecordSize},
                                             {info, kFaceInfoSize},
                                             {picture1, length1},
                                             {picture2, length2}}) &&
                   ReplyIs(session, cmd::kFaceAdd)
               ? 1
               : 0;
}

int32_t DeleteFace(DeviceSession& session, const uint8_t* faceId, const uint8_t* library) {
    if (faceId == nullptr || library == nullptr) return 0;
    Closing closing(session);
    if (!session.Connect(kSessionDefaultTimeoutMs)) return 0;
    // Success rests on the reply's code alone; no reply payload is read.
    return session.SendParts(cmd::kFaceDelete,
                             {{library, kFaceLibRecordSize}, {faceId, kFaceIdSize}}) &&
                   ReplyIs(session, cmd::kFaceDelete)
               ? 1
               : 0;
}

int32_t SearchFacePictures(DeviceSession& session, const uint8_t* query, const uint8_t* queryData,
                           uint8_t* records, int32_t capacity, int32_t* count, uint32_t timeoutMs) {
    if (query == nullptr || records == nullptr || count == nullptr) return 0;
    size_t dataLength = 0;
    if (!CallerLength(query, kFaceSearchDataLengthOffset, &dataLength)) return 0;
    // Announced query data that is not there would leave the device waiting for it.
    if (dataLength != 0 && queryData == nullptr) return 0;
    Closing closing(session);
    if (!session.Connect(timeoutMs)) {
        TRELVIK_LOG_ERROR("Do connect err, host:%s, port:%d", session.host().c_str(),
                          static_cast<int>(session.port()));
        return 0;
    }
    // Empty query data is left out of the list, because SendParts refuses a part of length 0 after
    // the header has already gone out.
    const bool sent = dataLength == 0
                          ? session.SendParts(cmd::kFaceSearch, {{query, kFaceSearchQuerySize}})
                          : session.SendParts(cmd::kFaceSearch, {{query, kFaceSearchQuerySize},
                                                                 {queryData, dataLength}});
    if (!sent) return 0;
    CommandHeader header;
    if (!session.ReceiveHeader(&header) || header.command != cmd::kFaceSearch) {
        TRELVIK_LOG_ERROR("Search face pic err with recv wrong msg head:%x, require:%x",
                          header.command, cmd::kFaceSearch);
        return 0;
    }
    // The reply has no count field, so the number of records follows from its length: 240 bytes at
    // 24 each are 10 records, of which a capacity of 4 takes the first 4. A negative capacity
    // counts as 0.
    const size_t n = std::min<size_t>(static_cast<size_t>(std::max(capacity, 0)),
                                      header.length / kFacePictureRecordSize);
    *count = static_cast<int32_t>(n);
    if (n == 0) return 1;
    // *count is already set here, so after a failed read it holds the number expected, not the
    // number received; callers must look at the result first.
    return session.ReceiveBytes(records, n * kFacePictureRecordSize) ? 1 : 0;
}

int32_t SaveFacePictures(DeviceSession& session, const uint8_t* records, int32_t count,
                         const char* const* picture1Names, const char* const* picture2Names,
                         int32_t* results) {
    if (results != nullptr && count > 0) std::fill_n(results, count, kFaceSavedFailed);
    if (records == nullptr || picture1Names == nullptr || count <= 0) return 0;
    // One form for the whole call, chosen by the first record.
    const DownloadForm& form =
        records[kFacePictureFormOffset] == kFaceFormExtended ? kExtendedForm : kStandardForm;
    Closing closing(session);
    if (!session.Connect(kSessionDefaultTimeoutMs)) return 0;
    int32_t written = 0;
    std::vector<uint8_t> head(form.head);
    std::vector<uint8_t> info(form.info);
    std::vector<uint8_t> picture;  // reused for every picture
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* record = records + static_cast<size_t>(i) * kFacePictureRecordSize;
        int32_t outcome = 0;
        const ItemFailure failure =
            DownloadOne(session, form, record, picture1Names[i],
                        picture2Names != nullptr ? picture2Names[i] : nullptr, &head, &info,
                        &picture, &written, &outcome);
        if (failure != ItemFailure::kNone) outcome |= kFaceSavedFailed;
        if (results != nullptr) results[i] = outcome;
        if (failure == ItemFailure::kNone) continue;
        LogFailure(failure);
        if (!session.Connect(kSessionDefaultTimeoutMs)) {
            TRELVIK_LOG_ERROR("Reconnect error");
            break;
        }
    }
    return written;
}

int32_t ExtractFaceData(DeviceSession& session, const uint8_t* request, uint8_t* result) {
    if (request == nullptr || result == nullptr) return 0;
    Closing closing(session);
    if (!session.Connect(kSessionDefaultTimeoutMs)) return 0;
    // Takes the same request layout as ExtractFacePictures, but the reply has a fixed size, so no
    // announced length has to be checked.
    return SendWithData(session, cmd::kFaceExtractData, request, kFaceExtractRequestSize,
                        kFaceExtractDataLengthOffset) &&
                   ReplyIs(session, cmd::kFaceExtractData) &&
                   session.ReceiveBytes(result, kFaceExtractDataReplySize)
               ? 1
               : 0;
}

int32_t AddFaceWithRecord(DeviceSession& session, const uint8_t* record, size_t recordSize,
                          size_t lengthOffset, const uint8_t* data) {
    if (record == nullptr || data == nullptr) return 0;
    size_t dataLength = 0;
    // The offset is a parameter because the record forms keep their length field in different
    // places. It must leave four readable bytes inside the record.
    if (!CallerLength(record, lengthOffset, &dataLength)) return 0;
    Closing closing(session);
    if (!session.Connect(kSessionDefaultTimeoutMs)) return 0;
    // The data comes from its own buffer here, not from behind the record as in SendWithData, so
    // it goes out as a second part under the same header.
    return session.SendParts(cmd::kFaceAdd2, {{record, recordSize}, {data, dataLength}}) &&
                   ReplyIs(session, cmd::kFaceAdd2)
               ? 1
               : 0;
}

}  // namespace rtsp_access
