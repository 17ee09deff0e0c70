/*
 * Builds the player's record of a paced stream from a recorded stream's record, field by field.
 */
#include "session/stream_info.h"

#include "wire/record_wire.h"

namespace rtsp_access {

static_assert(offsetof(StreamInfoRecord, timeMs) == offsetof(OrvStreamInfo, timeMs), "layout");
static_assert(offsetof(StreamInfoRecord, kind) == offsetof(OrvStreamInfo, kind), "layout");

OrvStreamInfo PlayerInfoOf(const StreamInfoRecord& record) {
    // Zeroed first: whatever the lines below don't assign would otherwise hold indeterminate
    // values.
    OrvStreamInfo info{};
    CopyDescription(record, info);
    info.timeMs = record.timeMs;
    info.mode = ORV_MODE_PACED;
    return info;
}

}  // namespace rtsp_access
