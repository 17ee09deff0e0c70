#include "command/pictures.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "command/picture_file.h"
#include "platform/debug_output.h"

namespace rtsp_access {
namespace {

// Copies one record between the device's form and the caller's: bytes 3 and 4 are not carried.
void CopyRecordFields(uint8_t* to, const uint8_t* from) {
    // Two copies step around the gap, so the caller's record keeps whatever it held in bytes 3 and
    // 4.
    std::memcpy(to, from, kPictureRecordGapOffset);
    std::memcpy(to + kPictureRecordGapOffset + 2, from + kPictureRecordGapOffset + 2,
                kPictureRecordSize - kPictureRecordGapOffset - 2);
}

// The request form of a record: the caller's record with bytes 3 and 4 zero.
void MakeRequest(const uint8_t* record, uint8_t* request) {
    std::memcpy(request, record, kPictureRecordSize);
    request[kPictureRecordGapOffset] = 0;
    request[kPictureRecordGapOffset + 1] = 0;
}

// Reads the picture list replies into work (records appended) until the end code, a failure,
// or capacity records. False when the connection must be closed at once.
bool ReadPictureList(DeviceSession& session, size_t capacity, std::vector<uint8_t>* work) {
    bool error = false;
    bool end = false;
    size_t n = 0;
    if (capacity == 0) return true;
    while (n < capacity && !error && !end) {
        CommandHeader header;
        // A connection that ends between two messages ends the list without setting error, and the
        // records read so far are kept.
        if (!session.ReceiveHeader(&header)) break;
        if (header.command == cmd::kPictureList) {
            const size_t records = header.length / kPictureRecordSize;
            if (header.length % kPictureRecordSize != 0) {
                TRELVIK_LOG_ERROR("Recv picture list num error, len:%d, st size:%d",
                                  static_cast<int>(header.length),
                                  static_cast<int>(kPictureRecordSize));
                error = true;
            }
            // The loop condition keeps n below capacity, so the subtraction cannot wrap and take
            // is 0 only when the message holds less than one whole record.
            const size_t take = std::min(records, capacity - n);
            if (take == 0) {
                TRELVIK_LOG_ERROR("Rest num:%d <= 0 ? num err : recv err", 0);
                error = true;
                continue;
            }
            // Grown step by step as the records arrive, never by the announced length alone.
            size_t got = 0;
            bool ok = true;
            while (ok && got < take) {
                // If the step were 100 records, a message of 250 would be read as 100, 100 and 50,
                // and memory would grow only after the previous step had really arrived.
                const size_t step = std::min(take - got, kPictureListStepRecords);
                work->resize((n + got + step) * kPictureRecordSize);
                ok = session.ReceiveBytes(work->data() + (n + got) * kPictureRecordSize,
                                          step * kPictureRecordSize);
                got += step;
            }
            if (!ok) {
                // Drops the whole message, including steps that did arrive, because SearchPictures
                // works out the number of records from the size of work.
                work->resize(n * kPictureRecordSize);
                TRELVIK_LOG_ERROR("Rest num:%d <= 0 ? num err : recv err", static_cast<int>(take));
                error = true;
                continue;
            }
            n += take;
            TRELVIK_LOG_DEBUG("Recv size:%d", static_cast<int>(take * kPictureRecordSize));
        } else if (header.command == cmd::kPictureListEnd) {
            end = true;
            if (header.length != 0)
                TRELVIK_LOG_ERROR("Recv picture list end len err, len:%d",
                                  static_cast<int>(header.length));
        }
        // Any other code: the header alone is dropped.
    }
    TRELVIK_LOG_DEBUG("Search pic total:%d", static_cast<int>(n));
    return !error;
}

// Reads one picture data reply: header 0x10072, the PictureInfo into info, the picture bytes
// into the buffer that bufferFor(length) gives, then header 0x10073. A length above limit fails
// before any picture byte is read.
template <class BufferFor>
bool ReceivePictureReply(DeviceSession& session, uint8_t* info, uint32_t limit,
                         BufferFor&& bufferFor, uint32_t* length) {
    // Cleared first so that a failure before the block arrives leaves zeros, which GetPictureData
    // then copies out to its caller.
    std::memset(info, 0, kPictureInfoSize);
    CommandHeader header;
    if (!session.ReceiveHeader(&header) || header.command != cmd::kPictureData) return false;
    if (!session.ReceiveBytes(info, kPictureInfoSize)) return false;
    *length = getLe32(info + kPictureInfoLengthOffset);
    // Tested before bufferFor is called, so an announced length above the limit can neither size a
    // buffer nor start a read.
    if (*length > limit) return false;
    if (!session.ReceiveBytes(bufferFor(*length), *length)) return false;
    // The end header is part of the reply: without it the picture counts as failed even though all
    // its bytes are in the buffer, and reading it leaves the connection ready for the next
    // request.
    return session.ReceiveHeader(&header) && header.command == cmd::kPictureDataEnd;
}

}  // namespace

int32_t SearchPictures(DeviceSession& session, const uint8_t* query, uint8_t* records,
                       int32_t capacity, int32_t* count, uint32_t timeoutMs) {
    if (query == nullptr || records == nullptr || capacity < 0) return 0;
    if (!session.Connect(timeoutMs)) return 0;
    session.SetDeadline(CommandExchangeBudgetMs(timeoutMs));
    if (!session.SendCommand(cmd::kPictureSearch, query, kPictureQuerySize)) {
        session.Close();
        return 0;
    }
    std::vector<uint8_t> work;
    if (!ReadPictureList(session, static_cast<size_t>(capacity), &work)) session.Close();
    const size_t n = work.size() / kPictureRecordSize;
    if (count != nullptr) *count = static_cast<int32_t>(n);
    for (size_t i = 0; i < n; ++i)
        CopyRecordFields(records + i * kPictureRecordSize, work.data() + i * kPictureRecordSize);
    session.Close();
    return 1;
}

int32_t GetPictureData(DeviceSession& session, const uint8_t* record, uint8_t* info,
                       uint8_t* data) {
    if (record == nullptr || info == nullptr || data == nullptr) return 0;
    uint8_t request[kPictureRecordSize];
    MakeRequest(record, request);
    uint8_t received[kPictureInfoSize] = {};
    int32_t result = 0;
    if (session.Connect(kSessionDefaultTimeoutMs)) {
        if (!session.SendCommand(cmd::kPictureRequest, request, sizeof request)) {
            TRELVIK_LOG_ERROR("Send pic data req cmd err, reconnect");
        } else {
            // The caller sized data from the record: a longer picture would overrun it.
            const uint32_t limit =
                std::min(getLe32(record + kPictureRecordSizeOffset), kMaxPictureBytes);
            uint32_t length = 0;
            result = ReceivePictureReply(
                         session, received, limit, [data](uint32_t) { return data; }, &length)
                         ? 1
                         : 0;
        }
    }
    std::memcpy(info, received, sizeof received);  // also when the connect failed
    session.Close();
    return result;
}

int32_t SavePictureFiles(DeviceSession& session, const uint8_t* records, int32_t count,
                         const char* const* fileNames) {
    if (records == nullptr || fileNames == nullptr) return 0;
    if (!session.Connect(kSessionDefaultTimeoutMs)) return 0;
    int32_t written = 0;
    std::vector<uint8_t> buffer;  // reused for every record
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* record = records + static_cast<size_t>(i) * kPictureRecordSize;
        const uint32_t size = getLe32(record + kPictureRecordSizeOffset);
        // A record without a size gets a default limit, which is possible here because the buffer
        // grows to fit. GetPictureData has no such fallback: a size of 0 there admits only an
        // empty picture.
        const uint32_t limit = std::min(size == 0 ? kUnsizedPictureBytes : size, kMaxPictureBytes);
        uint8_t request[kPictureRecordSize];
        MakeRequest(record, request);
        bool failed = false;
        if (!session.SendCommand(cmd::kPictureRequest, request, sizeof request)) {
            TRELVIK_LOG_ERROR("Send pic data req cmd err, reconnect");
            failed = true;
        } else {
            uint8_t info[kPictureInfoSize];
            uint32_t length = 0;
            // Called only after the length has passed the limit. The single spare byte for an
            // empty picture keeps data() from being null.
            auto bufferFor = [&buffer](uint32_t n) {
                buffer.resize(std::max<size_t>(n, 1));
                return buffer.data();
            };
            if (!ReceivePictureReply(session, info, limit, bufferFor, &length)) {
                TRELVIK_LOG_ERROR("Recv pic data error, reconnect");
                failed = true;
            } else if (WritePictureFile(fileNames[i], buffer.data(), length)) {
                ++written;
            }
        }
        // Only a failed exchange needs a new connection, since unread bytes may remain on the old
        // one. A file that could not be written leaves failed false, because its reply was read to
        // the end.
        if (failed && !session.Connect(kSessionDefaultTimeoutMs)) {
            TRELVIK_LOG_ERROR("Reconnect error");
            break;
        }
    }
    session.Close();
    return written;
}

}  // namespace rtsp_access
