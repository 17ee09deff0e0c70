// Record search and record status over the catalogue.
#include <algorithm>

#include "connection.h"
#include "handlers.h"
#include "wire/record_wire.h"

namespace devsim {

using namespace rtsp_access;

namespace {

// The filters shared by the three requests below, which use the same payload layout.
struct SearchParams {
    uint32_t start = 0;
    uint32_t end = 0;
    int32_t channel = -1;  // from 0
    int32_t type = 0;
};

// Leaves s untouched when the size is wrong. Channels count from 1 on the wire, so wire channel 1
// becomes 0 and wire 0 becomes -1.
bool parseSearch(const std::vector<uint8_t>& p, SearchParams& s) {
    if (p.size() != kSearchPayloadSize) return false;
    s.start = getLe32(p.data() + kSearchStartOffset);
    s.end = getLe32(p.data() + kSearchEndOffset);
    s.channel = getLe32s(p.data() + kSearchChannelOffset) - 1;
    s.type = getLe32s(p.data() + kSearchTypeOffset);
    return true;
}

}  // namespace

// Sends the matches in blocks and then the end message, which goes out alone when nothing matches.
bool handleRecordSearch(Connection& c, const std::vector<uint8_t>& payload) {
    SearchParams s;
    if (!parseSearch(payload, s)) return c.reject(cmd::kSearchRecords);
    const std::vector<const Recording*> found =
        c.state().catalogue->search(s.channel, s.type, s.start, s.end, c.config().maxSearchResults);
    // At least 1, so that the loop below moves forward.
    const size_t perMessage = std::max<uint32_t>(1, c.config().entriesPerMessage);
    std::vector<uint8_t> block;
    for (size_t i = 0; i < found.size(); i += perMessage) {
        const size_t n = std::min(perMessage, found.size() - i);
        block.assign(n * kDeviceRecordEntrySize, 0);
        for (size_t k = 0; k < n; ++k) {
            const Recording& r = *found[i + k];
            DeviceRecordEntry e;
            // The four name fields repeat channel, type, start and end, so the entry identifies
            // the recording by its own properties. The channel goes back to counting from 1.
            e.nameA = static_cast<uint16_t>(r.channel + 1);
            e.nameB = r.type;
            e.recordType = r.type;
            e.start = r.start;
            e.end = r.end;
            e.nameC = r.start;
            e.nameD = r.end;
            e.beginOffset = r.beginOffset;
            e.endOffset = r.endOffset;
            encodeDeviceRecordEntry(e, block.data() + k * kDeviceRecordEntrySize);
        }
        if (!c.reply(cmd::kSearchResults, block)) return false;
    }
    return c.replyEmpty(cmd::kSearchEnd);
}

// Answers with the number of matching recordings, or with an empty status message when there are
// none; the end message follows in both cases.
bool handleDayStatus(Connection& c, const std::vector<uint8_t>& payload) {
    SearchParams s;
    if (!parseSearch(payload, s)) return c.reject(cmd::kDayStatus);
    const size_t count =
        c.state().catalogue->search(s.channel, s.type, s.start, s.end, 0xFFFFFFFFu).size();
    if (count > 0) {
        uint8_t p[kDayStatusPayloadSize];
        putLe32(p, static_cast<uint32_t>(count));
        if (!c.reply(cmd::kStatusAnswer, p, sizeof(p))) return false;
    } else if (!c.replyEmpty(cmd::kStatusAnswer)) {
        return false;
    }
    return c.replyEmpty(cmd::kStatusEnd);
}

// Here the answer is a day mask from the catalogue, handed to replyLengthField instead of being
// put into a payload as the day status does with its count.
bool handleRangeStatus(Connection& c, const std::vector<uint8_t>& payload) {
    SearchParams s;
    if (!parseSearch(payload, s)) return c.reject(cmd::kRangeStatus);
    const uint32_t mask = c.state().catalogue->dayMask(s.channel, s.type, s.start, s.end);
    if (!c.replyLengthField(cmd::kStatusAnswer, mask)) return false;
    return c.replyEmpty(cmd::kStatusEnd);
}

}  // namespace devsim
