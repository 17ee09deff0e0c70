// The conversions between the four records that share one layout of stream description: the
// header and frame record of a live stream (StreamHeader / FrameInfo, netsdk.h, 28 bytes), the
// player's record (OrvStreamInfo, mirelo.h, 28 bytes), the block the host's stream callback gets
// (StreamInfoBlock, netsdk.h, its first 24 bytes) and a recorded stream's record
// (StreamInfoRecord, wire/record_wire.h, the first 24 bytes of the player's). Codecs at 0 and 2,
// frame rate at 4, size at 8 and 10, kind at 16. Plain functions of plain records: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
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

// A frame's presentation time in a live frame record (bytes 20 to 27, little-endian
// microseconds; 0 for none), and back.
inline void SetPresentationTime(StreamHeader& header, uint64_t us) {
    for (int i = 0; i < 8; ++i) header.timeUs[i] = static_cast<uint8_t>(us >> (8 * i));
}
inline uint64_t PresentationTimeOf(const StreamHeader& header) {
    uint64_t us = 0;
    for (int i = 7; i >= 0; --i) us = (us << 8) | header.timeUs[i];
    return us;
}

// The block the host's stream callback gets for a live header or frame: the named fields and
// the presentation time (split over bytes 12 and 20), the rest zero (the mode of the header
// stays inside the library).
inline StreamInfoBlock HostBlockOf(const StreamHeader& header) {
    StreamInfoBlock block;
    std::memset(&block, 0, sizeof block);
    CopyDescription(header, block);
    const uint64_t us = PresentationTimeOf(header);
    block.timeUsLow = static_cast<uint32_t>(us);
    block.timeUsHigh = static_cast<uint32_t>(us >> 32);
    return block;
}

// A recorded stream's record as the player's record of a paced stream, frame time included.
OrvStreamInfo PlayerInfoOf(const StreamInfoRecord& record);

}  // namespace rtsp_access
