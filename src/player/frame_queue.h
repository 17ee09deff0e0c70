// FrameQueue: the bounded input queue of one stream. Orv_InputData pushes copies of frames (from
// any thread, never waiting); the stream's decode thread takes them out. Bounded by frame count
// and by bytes. One mutex guards the queue; the stream's decode thread waits on its own
// condition variable, notified through the wake callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "mirelo/mirelo.h"

namespace mirelo {

struct InputFrame {
    OrvStreamInfo info{};
    std::vector<uint8_t> bytes;  // empty: end of a paced stream
};

class FrameQueue {
  public:
    FrameQueue(size_t maxFrames, size_t maxBytes) : maxFrames_(maxFrames), maxBytes_(maxBytes) {}

    // False when full (by frames or bytes); an empty queue takes any single frame.
    bool push(const OrvStreamInfo& info, const uint8_t* data, size_t length);
    std::optional<InputFrame> pop();
    bool empty() const;
    // Frames and bytes held, video frames counted apart.
    void counts(size_t& frames, size_t& bytes, size_t& videoFrames) const;
    void clear();

  private:
    mutable std::mutex mutex_;  // guards everything below
    std::deque<InputFrame> frames_;
    size_t bytes_ = 0;
    size_t videoFrames_ = 0;
    const size_t maxFrames_;
    const size_t maxBytes_;
};

}  // namespace mirelo
