/*
 * Keeps frames in arrival order together with running totals of their bytes and video frames. Each
 * change to the deque updates both totals under the same lock, so counts() reads a matching set
 * without walking the queue.
 */
#include "player/frame_queue.h"

namespace mirelo {

bool FrameQueue::push(const OrvStreamInfo& info, const uint8_t* data, size_t length) {
    InputFrame frame;
    frame.info = info;
    std::lock_guard<std::mutex> lock(mutex_);
    // The limits apply only when something is queued: a frame larger than maxBytes_ enters an
    // empty queue, since otherwise it could never be accepted.
    if (!frames_.empty() && (frames_.size() >= maxFrames_ || bytes_ + length > maxBytes_)) {
        return false;
    }
    if (length > 0) frame.bytes.assign(data, data + length);
    bytes_ += length;
    if (info.kind == ORV_KIND_VIDEO) ++videoFrames_;
    frames_.push_back(std::move(frame));
    return true;
}

std::optional<InputFrame> FrameQueue::pop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (frames_.empty()) return std::nullopt;
    InputFrame frame = std::move(frames_.front());
    frames_.pop_front();
    bytes_ -= frame.bytes.size();
    if (frame.info.kind == ORV_KIND_VIDEO) --videoFrames_;
    return frame;
}

bool FrameQueue::empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.empty();
}

void FrameQueue::counts(size_t& frames, size_t& bytes, size_t& videoFrames) const {
    std::lock_guard<std::mutex> lock(mutex_);
    frames = frames_.size();
    bytes = bytes_;
    videoFrames = videoFrames_;
}

void FrameQueue::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
    bytes_ = 0;
    videoFrames_ = 0;
}

}  // namespace mirelo
