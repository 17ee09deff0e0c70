/*
 * Turns a list of recording windows into one ordered run of frames by counting units, not by
 * copying media. vi_ and ai_ count units since the recording began, so division gives the clip
 * loop and the remainder gives the unit. enterSegment places both counters, peekTime compares
 * their times and moves on when a window is used up, and next hands out the earlier one and
 * advances only that counter. seek re-enters a segment through the same path.
 */
#include "frame_cursor.h"

namespace devsim {

FrameCursor::FrameCursor(std::vector<Segment> segments, uint32_t streamStart)
    : segments_(std::move(segments)), streamStart_(streamStart) {
    for (size_t i = 0; i < segments_.size(); ++i) {
        // The transfer lasts until the latest segment end: a recording 10 s after streamStart with
        // toMs 5000 gives 15000.
        const int64_t end = segmentOffsetMs(i) + int64_t{segments_[i].toMs};
        if (end > int64_t{durationMs_}) durationMs_ = static_cast<uint32_t>(end);
    }
    if (!segments_.empty()) enterSegment(0, segments_[0].fromMs);
}

// Signed, because a recording can begin before the transfer: start 100 with streamStart 130 gives
// -30000.
int64_t FrameCursor::segmentOffsetMs(size_t index) const {
    const Recording* r = segments_[index].recording;
    return (int64_t{r->start} - int64_t{streamStart_}) * 1000;
}

// With 50 units in a 2000 ms clip, vi 120 is unit 20 of the third loop, so 4000 ms plus that
// unit's time. The clip must have a video unit, as n divides.
uint64_t FrameCursor::videoTime(uint64_t vi) const {
    const ClipMedia& c = *segments_[seg_].recording->clip;
    const size_t n = c.videoUnits.size();
    return (vi / n) * c.durationMs + c.videoUnits[vi % n].timeMs;
}

uint64_t FrameCursor::audioTime(uint64_t ai) const {
    const ClipMedia& c = *segments_[seg_].recording->clip;
    return (ai / audioPerLoop_) * c.durationMs + c.audioUnits[ai % audioPerLoop_].timeMs;
}

void FrameCursor::enterSegment(size_t index, uint32_t fromMs) {
    seg_ = index;
    if (seg_ >= segments_.size()) return;
    const ClipMedia& c = *segments_[seg_].recording->clip;
    const size_t n = c.videoUnits.size();
    audioPerLoop_ = 0;
    // Audio units at or beyond the clip's duration are left out, as they would overlap the next
    // loop.
    while (audioPerLoop_ < c.audioUnits.size() && c.audioUnits[audioPerLoop_].timeMs < c.durationMs)
        ++audioPerLoop_;
    // The last key frame at or before fromMs (the loop's first unit when none comes earlier).
    const uint64_t loop = c.durationMs ? fromMs / c.durationMs : 0;
    // For fromMs 5300 and a 2000 ms clip, loop is 2 and within is 1300; with keys at 0 and 1000,
    // playback starts at 5000.
    const uint32_t within = static_cast<uint32_t>(fromMs - loop * c.durationMs);
    size_t unit = 0;
    for (size_t i = 0; i < n && c.videoUnits[i].timeMs <= within; ++i)
        if (c.videoUnits[i].key) unit = i;
    vi_ = loop * n + unit;
    const uint64_t t = videoTime(vi_);
    ai_ = 0;
    if (audioPerLoop_ > 0) {
        ai_ = loop * audioPerLoop_;
        while (audioTime(ai_) < t) ++ai_;
    }
}

// Not const: it may enter the next segment, so next calls it before reading seg_.
bool FrameCursor::peekTime(uint32_t& streamMs) {
    while (seg_ < segments_.size()) {
        const Segment& s = segments_[seg_];
        const uint64_t vt = videoTime(vi_);
        const uint64_t at = audioPerLoop_ ? audioTime(ai_) : UINT64_MAX;
        const uint64_t t = vt < at ? vt : at;
        if (t < s.toMs) {
            // A key frame just before the requested start would come before stream time 0.
            const int64_t ms = segmentOffsetMs(seg_) + static_cast<int64_t>(t);
            streamMs = ms > 0 ? static_cast<uint32_t>(ms) : 0;
            return true;
        }
        if (seg_ + 1 < segments_.size()) {
            enterSegment(seg_ + 1, segments_[seg_ + 1].fromMs);
        } else {
            seg_ = segments_.size();
        }
    }
    return false;
}

bool FrameCursor::next(CursorFrame& f) {
    uint32_t streamMs = 0;
    if (!peekTime(streamMs)) return false;
    const Recording& r = *segments_[seg_].recording;
    const ClipMedia& c = *r.clip;
    const uint64_t vt = videoTime(vi_);
    const uint64_t at = audioPerLoop_ ? audioTime(ai_) : UINT64_MAX;
    f.clip = &c;
    f.streamMs = streamMs;
    // On equal times video goes first; without audio, at is UINT64_MAX and video always wins.
    if (vt <= at) {
        const MediaUnit& u = c.videoUnits[vi_ % c.videoUnits.size()];
        f.video = true;
        f.data = c.video.data() + u.offset;
        f.size = u.size;
        f.key = u.key;
        f.deviceTime = static_cast<uint32_t>(r.start + vt / 1000);
        f.sequence = videoSeq_++;
        ++vi_;
    } else {
        const MediaUnit& u = c.audioUnits[ai_ % audioPerLoop_];
        f.video = false;
        f.data = c.audio.data() + u.offset;
        f.size = u.size;
        f.key = false;
        f.deviceTime = static_cast<uint32_t>(r.start + at / 1000);
        f.sequence = audioSeq_++;
        ++ai_;
    }
    return true;
}

// A position in a gap between segments lands on the next segment's fromMs. Sequence numbers run
// on, and a false return leaves the cursor where it was.
bool FrameCursor::seek(uint32_t streamMs) {
    for (size_t i = 0; i < segments_.size(); ++i) {
        const int64_t offset = segmentOffsetMs(i);
        const Segment& s = segments_[i];
        if (int64_t{streamMs} < offset + s.toMs) {
            const int64_t within = int64_t{streamMs} - offset;
            enterSegment(i, within < int64_t{s.fromMs} ? s.fromMs : static_cast<uint32_t>(within));
            return true;
        }
    }
    return false;
}

}  // namespace devsim
