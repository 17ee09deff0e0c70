/*
 * Lays out simulated recordings along a time line for each channel and answers time, type and name
 * queries on them. The constructor does all the writing; the queries then scan recordings_
 * linearly and hand out pointers into it, so these are valid only as long as the catalogue.
 * dayMask() is built on search(), which in turn relies on typeMatches().
 */
#include "catalogue.h"

#include <algorithm>
#include <cstdio>

#include "wire/record_wire.h"

namespace devsim {
namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kMaxStatusDays = 32;
constexpr uint32_t kMaxRecordingSeconds = 7 * 86400;  // keeps ms counts of a recording in 32 bits
constexpr uint32_t kFrameOverhead =
    rtsp_access::kCommandHeaderSize + rtsp_access::kMediaFrameHeaderSize;

// Bytes that durationMs of a looping clip takes on the wire as 0x300 messages.
uint64_t streamBytes(const std::vector<MediaUnit>& units, const std::vector<uint8_t>& data,
                     uint32_t clipMs, uint32_t durationMs) {
    if (units.empty() || clipMs == 0) return 0;
    uint64_t perLoop = data.size() + static_cast<uint64_t>(units.size()) * kFrameOverhead;
    // Whole loops are counted at once and the rest unit by unit: a 10000 ms clip over 25000 ms
    // gives 2 loops plus the units with a time below 5000.
    const uint64_t loops = durationMs / clipMs;
    uint64_t total = loops * perLoop;
    const uint32_t rest = durationMs % clipMs;
    for (const MediaUnit& u : units) {
        // Units are in time order, so the first one at or past the rest ends the count.
        if (u.timeMs >= rest) break;
        total += u.size + kFrameOverhead;
    }
    return total;
}

}  // namespace

Catalogue::Catalogue(const CatalogueSettings& s, const std::vector<ClipMedia>& clips) {
    // An empty clip list has to leave here, as the channel loop takes a remainder by clips.size().
    if (clips.empty() || s.end <= s.start) return;
    const std::vector<uint16_t> types = s.types.empty() ? std::vector<uint16_t>{2} : s.types;
    for (uint32_t ch = 0; ch < s.channels; ++ch) {
        const ClipMedia& clip = clips[ch % clips.size()];
        uint32_t seconds = s.recordingSeconds;
        // Rounds up to whole seconds: a clip of 10040 ms gives recordings of 11 s.
        if (seconds == 0) seconds = (clip.durationMs + 999) / 1000;
        seconds = std::min(seconds, kMaxRecordingSeconds);
        if (seconds == 0) continue;
        const uint32_t durationMs = seconds * 1000;
        const uint64_t bytes =
            streamBytes(clip.videoUnits, clip.video, clip.durationMs, durationMs) +
            streamBytes(clip.audioUnits, clip.audio, clip.durationMs, durationMs);
        uint64_t offset = 0;
        size_t turn = 0;
        // t has 64 bits so that the sum cannot wrap near the top of 32-bit device time. With start
        // 0, end 100, 30 s recordings and a gap of 10, recordings begin at 0 and 40; 80 + 30
        // exceeds 100.
        for (uint64_t t = s.start; t + seconds <= s.end; t += seconds + s.gapSeconds) {
            // The bound covers all channels together, so reaching it leaves the later channels
            // without recordings.
            if (recordings_.size() >= s.maxRecordings) return;
            Recording r;
            r.channel = ch;
            r.type = types[turn++ % types.size()];
            r.start = static_cast<uint32_t>(t);
            r.end = static_cast<uint32_t>(t + seconds);
            r.beginOffset = static_cast<uint32_t>(offset);
            offset += bytes;
            r.endOffset = static_cast<uint32_t>(offset);
            // Points into the caller's vector, which must outlive the catalogue and keep its
            // elements in place.
            r.clip = &clip;
            recordings_.push_back(r);
        }
    }
}

bool Catalogue::typeMatches(uint16_t recordType, int32_t requested) {
    if (requested == 19) return true;
    if (requested == 45) return recordType == 2 || recordType == 5;
    if (requested == 96) return recordType == 5;
    // The alternative codes map down by 35, for example 83 to 48.
    if (requested >= 81 && requested <= 94) requested -= 35;
    return recordType == requested;
}

std::vector<const Recording*> Catalogue::search(int32_t channel, int32_t type, uint32_t start,
                                                uint32_t end, size_t limit) const {
    std::vector<const Recording*> found;
    if (channel < 0 || end < start) return found;
    for (const Recording& r : recordings_) {
        if (found.size() >= limit) break;
        if (r.channel != static_cast<uint32_t>(channel)) continue;
        // The requested end is inclusive but a recording's end is not: one from 100 to 130 matches
        // [50, 100] and [129, 200], but not [130, 200].
        if (r.start > end || r.end <= start) continue;
        if (!typeMatches(r.type, type)) continue;
        found.push_back(&r);
    }
    return found;
}

uint32_t Catalogue::dayMask(int32_t channel, int32_t type, uint32_t start, uint32_t end) const {
    if (end < start) return 0;
    // The + 1 counts the day that end falls in: a span of 86399 s is one day, 86400 s is two.
    const uint32_t days = std::min<uint32_t>(kMaxStatusDays, (end - start) / kSecondsPerDay + 1);
    uint32_t mask = 0;
    for (uint32_t i = 0; i < days; ++i) {
        const uint64_t dayStart = static_cast<uint64_t>(start) + i * kSecondsPerDay;
        if (dayStart > 0xFFFFFFFFull) break;
        const uint64_t dayEnd = std::min<uint64_t>(dayStart + kSecondsPerDay - 1, 0xFFFFFFFFull);
        if (!search(channel, type, static_cast<uint32_t>(dayStart), static_cast<uint32_t>(dayEnd),
                    1)
                 .empty()) {
            mask |= 1u << i;
        }
    }
    return mask;
}

const Recording* Catalogue::findByName(const std::string& name) const {
    unsigned a = 0, b = 0;
    long long c = 0, d = 0;
    char tail = 0;
    if (name.size() > 64) return nullptr;
    // The extra %c catches trailing text: "1_2_100_130" converts four fields and passes, while
    // "1_2_100_130x" converts five and is refused. The first field counts channels from 1, hence
    // the + 1 below.
    if (std::sscanf(name.c_str(), "%u_%u_%lld_%lld%c", &a, &b, &c, &d, &tail) != 4) return nullptr;
    for (const Recording& r : recordings_) {
        if (r.channel + 1 == a && r.type == b && r.start == static_cast<uint32_t>(c) &&
            r.end == static_cast<uint32_t>(d)) {
            return &r;
        }
    }
    return nullptr;
}

}  // namespace devsim
