// FrameCursor: walks the frames of one transfer (a recording, or the recordings that a time
// range covers) in time order, video and audio interleaved, the channel's clip looping inside
// each recording. Owned by one connection thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "catalogue.h"

namespace devsim {

// A time window of one recording, in ms from the recording's start.
struct Segment {
    const Recording* recording = nullptr;
    uint32_t fromMs = 0;
    uint32_t toMs = 0;
};

struct CursorFrame {
    bool video = true;
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool key = false;
    uint32_t streamMs = 0;    // ms since the start of the transfer
    uint32_t deviceTime = 0;  // s, device time
    uint32_t sequence = 0;    // per kind
    const ClipMedia* clip = nullptr;
};

class FrameCursor {
  public:
    // streamStart: device time that stream time 0 stands for. The first segment starts at the
    // last key frame at or before its fromMs.
    FrameCursor(std::vector<Segment> segments, uint32_t streamStart);

    bool next(CursorFrame& frame);
    // Stream time of the next frame; false at the end.
    bool peekTime(uint32_t& streamMs);
    // Moves to the last key frame at or before streamMs; false when streamMs is past the end.
    bool seek(uint32_t streamMs);
    uint32_t durationMs() const { return durationMs_; }

  private:
    void enterSegment(size_t index, uint32_t fromMs);
    uint64_t videoTime(uint64_t vi) const;  // ms from the recording's start
    uint64_t audioTime(uint64_t ai) const;
    int64_t segmentOffsetMs(size_t index) const;  // stream time of the recording's start

    std::vector<Segment> segments_;
    uint32_t streamStart_;
    uint32_t durationMs_ = 0;
    size_t seg_ = 0;
    uint64_t vi_ = 0;
    uint64_t ai_ = 0;
    size_t audioPerLoop_ = 0;
    uint32_t videoSeq_ = 0;
    uint32_t audioSeq_ = 0;
};

}  // namespace devsim
