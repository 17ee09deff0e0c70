// The conversions between the four records that share one layout of stream description: the
// header and frame record of a live stream (StreamHeader / FrameInfo, netsdk.h, 28 bytes), the
// player's record (OrvStreamInfo, mirelo.h, 28 bytes), the block the host's stream callback gets
// (StreamInfoBlock, netsdk.h, its first 24 bytes) and a recorded stream's record
// (StreamInfoRecord, wire/record_wire.h, the first 24 bytes of the player's). Codecs at 0 and 2,
// frame rate at 4, size at 8 and 10, kind at 16. Plain functions of plain records: any thread.
#pragma once

#include <cstddef>
#include <cstring>

#include "mirelo/mirelo.h"
#include "trelvik/netsdk.h"

namespace rtsp_access {

struct StreamInfoRecord;  // wire/record_wire.h (not included here: its names would meet live's)

static_assert(sizeof(StreamHeader) == sizeof(OrvStreamInfo), "the player's record is the header");
static_assert(offsetof(StreamHeader, kind) == offsetof(OrvStreamInfo, kind), "layout");
static_assert(offsetof(StreamHeader, mode) == offsetof(OrvStreamInfo, mode), "layout");
static_assert(offsetof(StreamInfoBlock, kind) == offsetof(OrvStreamInfo, kind), "layout");

// The fields every one of the records names: codecs, frame rate, picture size and kind.
template <typename To, typename From>
void CopyDescription(const From& from, To& to) {
    to.videoCodec = from.videoCodec;
    to.audioCodec = from.audioCodec;
    to.frameRate = from.frameRate;
    to.width = from.width;
    to.height = from.height;
    to.kind = from.kind;
}

// A live stream's header or frame record as the player takes it: the same 28 bytes.
inline OrvStreamInfo PlayerInfoOf(const StreamHeader& header) {
    OrvStreamInfo info;
    std::memcpy(&info, &header, sizeof info);
    return info;
}

// The block the host's stream callback gets for a live header or frame: the named fields, the
// rest zero (the mode of the header stays inside the library).
inline StreamInfoBlock HostBlockOf(const StreamHeader& header) {
    StreamInfoBlock block;
    std::memset(&block, 0, sizeof block);
    CopyDescription(header, block);
    return block;
}

// A recorded stream's record as the player's record of a paced stream, frame time included.
OrvStreamInfo PlayerInfoOf(const StreamInfoRecord& record);

}  // namespace rtsp_access
