// Plays arbitrary device bytes to each exchange of the command channel through an in-memory
// channel: the picture list, picture data and picture download, every face-library reply and
// the face download, and the talk receive path. The first input byte picks the exchange and the
// capacity; the rest is what the device sends. Checks that nothing is written past the caller's
// buffers (guard bytes, and ASan) and that counts stay within capacities.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "command/device_session.h"
#include "command/face_library.h"
#include "command/memory_channel.h"
#include "command/pictures.h"
#include "command/talk_messages.h"

namespace {

using namespace rtsp_access;

// Traps instead of using assert, so a failed check still ends the run in a build with NDEBUG
// defined.
void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// A caller buffer of n bytes followed by guard bytes that must stay untouched.
class Guarded {
  public:
    // The guard is part of the allocation, so data() points at real storage even when n is 0.
    explicit Guarded(size_t n) : n_(n), bytes_(n + kGuard, kFill) {}
    uint8_t* data() { return bytes_.data(); }
    // Call this after the exchange has returned. An overrun of up to 64 bytes stays inside the
    // vector, where ASan sees nothing wrong, so only this comparison finds it; a stray byte equal
    // to kFill goes unnoticed.
    void CheckGuard() const {
        for (size_t i = n_; i < bytes_.size(); ++i) Check(bytes_[i] == kFill);
    }

  private:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kFill = 0xA5;
    size_t n_;
    std::vector<uint8_t> bytes_;
};

// Any value of which other than 0 or 1 runs the download. Results other than 1 are accepted, since
// arbitrary replies may well fail, but the guard is checked either way.
void FuzzPictures(int which, int32_t capacity, DeviceSession& session) {
    if (which == 0) {
        uint8_t query[kPictureQuerySize] = {};
        Guarded records(static_cast<size_t>(capacity) * kPictureRecordSize);
        // Starts out of range, so a search that reports success without setting the count fails
        // the check below.
        int32_t count = -1;
        if (SearchPictures(session, query, records.data(), capacity, &count, 1) == 1)
            Check(count >= 0 && count <= capacity);
        records.CheckGuard();
    } else if (which == 1) {
        uint8_t record[kPictureRecordSize] = {};
        // The record announces exactly the size of the buffer below: capacity 39 gives 624 bytes
        // in both places. The two expressions must stay equal, or the guard check would blame a
        // correct caller.
        putLe32(record + kPictureRecordSizeOffset, static_cast<uint32_t>(capacity) * 16);
        Guarded data(static_cast<size_t>(capacity) * 16);
        uint8_t info[kPictureInfoSize];
        GetPictureData(session, record, info, data.data());
        data.CheckGuard();
    } else {
        std::vector<uint8_t> records(3 * kPictureRecordSize, 0);
        // Only the first of the three records gets a size; the other two keep 0.
        putLe32(records.data() + kPictureRecordSizeOffset, static_cast<uint32_t>(capacity));
        const char* names[3] = {nullptr, nullptr, nullptr};
        // With every name null, the result must be 0 whatever the device sends.
        Check(SavePictureFiles(session, records.data(), 3, names) == 0);
    }
}

// Cases 0 to 6 each run one exchange, and the default case runs three in a row on the same
// session. The request structures stay zeroed except for the fields set here, so the variation
// comes from the device bytes and the capacity.
void FuzzFaces(int which, int32_t capacity, DeviceSession& session) {
    uint8_t library[kFaceLibRecordSize] = {};
    uint8_t face[kFaceIdSize] = {};
    int32_t count = -1;
    switch (which) {
        case 0: {
            Guarded entries(static_cast<size_t>(capacity) * kFaceLibEntrySize);
            if (ListFaceLibraries(session, entries.data(), capacity, &count) == 1)
                Check(count >= 0 && count <= capacity);
            entries.CheckGuard();
            break;
        }
        case 1: {
            Guarded entries(static_cast<size_t>(capacity) * kFaceListEntrySize);
            if (ListFaces(session, library, entries.data(), capacity, &count) == 1)
                Check(count >= 0 && count <= capacity);
            entries.CheckGuard();
            break;
        }
        case 2: {
            Guarded picture(static_cast<size_t>(capacity));
            if (GetFacePicture(session, face, library, picture.data(), capacity, &count) == 1)
                Check(count >= 0 && count <= capacity);
            picture.CheckGuard();
            break;
        }
        case 3: {
            uint8_t request[kFaceExtractRequestSize] = {};
            // Each output has its own guard, so a write past the first picture can't hide in the
            // second.
            Guarded info(kFaceInfoSize), one(static_cast<size_t>(capacity)),
                two(static_cast<size_t>(capacity));
            ExtractFacePictures(session, request, info.data(), one.data(), two.data(), capacity);
            info.CheckGuard();
            one.CheckGuard();
            two.CheckGuard();
            break;
        }
        case 4: {
            uint8_t query[kFaceSearchQuerySize] = {};
            Guarded records(static_cast<size_t>(capacity) * kFacePictureRecordSize);
            if (SearchFacePictures(session, query, nullptr, records.data(), capacity, &count, 1))
                Check(count >= 0 && count <= capacity);
            records.CheckGuard();
            break;
        }
        case 5: {
            uint8_t records[2 * kFacePictureRecordSize] = {};
            // An even capacity marks the first record as extended; the second record keeps form 0.
            records[kFacePictureFormOffset] = capacity % 2 == 0 ? kFaceFormExtended : 0;
            const char* names[2] = {nullptr, nullptr};
            Check(SaveFacePictures(session, records, 2, names, names) == 0);
            break;
        }
        case 6: {
            uint8_t request[kFaceExtractRequestSize] = {};
            Guarded result(kFaceExtractDataReplySize);
            ExtractFaceData(session, request, result.data());
            result.CheckGuard();
            break;
        }
        default: {
            uint8_t info[kFaceInfoSize] = {};
            // Both lengths must match the 4-byte picture array below, which is passed for both
            // pictures.
            putLe32(info + kFaceInfoPic1LengthOffset, 4);
            putLe32(info + kFaceInfoPic2LengthOffset, 4);
            const uint8_t picture[4] = {1, 2, 3, 4};
            AddFace(session, library, info, picture, picture);
            ChangeFaceLibraries(session, cmd::kFaceLibAdd, library, 1);
            DeleteFace(session, face, library);
            break;
        }
    }
}

// Feeds the bytes in slices, so messages get split at arbitrary places: size 10 with piece 4 gives
// 4, 4 and 2. A piece of 0 would never advance the loop.
void FuzzTalk(size_t piece, const uint8_t* data, size_t size) {
    TalkReassembler reassembler;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        reassembler.Feed(data + at, n, [](const TalkMessage& m) {
            if (m.audio == nullptr) return;
            Check(m.code == cmd::kTalkAudio && !m.oversized);
            Check(m.audioCount <= kTalkReceiveBuffer - kTalkAudioOffset);
            // Being volatile, the sum keeps the compiler from dropping the reads, so ASan sees
            // every audio byte touched.
            volatile uint8_t sum = 0;
            for (size_t i = 0; i < m.audioCount; ++i) sum = static_cast<uint8_t>(sum + m.audio[i]);
        });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two bytes are needed for the selector and the capacity; an input of exactly two leaves the
    // device sending nothing.
    if (size < 2) return 0;
    const uint8_t selector = data[0];
    // Ranges from 0 to 39, which covers the empty buffer and keeps allocations small.
    const int32_t capacity = data[1] % 40;
    const uint8_t* device = data + 2;
    const size_t deviceSize = size - 2;
    // The device's replies are the fuzz input; a few connections are accepted, so the
    // reconnections of the downloads run too.
    MemoryChannel channel(device, deviceSize);
    channel.set_max_opens(3);
    DeviceSession session("127.0.0.1", 1, channel);
    // Values 0 to 2 go to pictures, 3 to 10 to faces as cases 0 to 7, and 11 to talk. Selector 27
    // gives 3, which is face case 0. A new exchange needs the modulus and these bounds changed
    // together.
    const int exchange = selector % 12;
    if (exchange < 3) {
        FuzzPictures(exchange, capacity, session);
    } else if (exchange < 11) {
        FuzzFaces(exchange - 3, capacity, session);
    } else {
        // Adding 1 makes the slice 1 to 40 bytes, never 0.
        FuzzTalk(static_cast<size_t>(capacity) + 1, device, deviceSize);
    }
    return 0;
}
