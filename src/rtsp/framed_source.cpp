#include "rtsp/framed_source.h"

#include <cstring>

#include "platform/debug_output.h"

namespace rtsp {

FramedSource::FramedSource(Environment& env) : env_(env) {}

FramedSource::~FramedSource() { env_.loop().cancel(deliveryTask_); }

void FramedSource::getNextFrame(uint8_t* to, unsigned maxSize, AfterGetting afterGetting,
                                OnClose onClose) {
    to_ = to;
    maxSize_ = maxSize;
    afterGetting_ = std::move(afterGetting);
    onClose_ = std::move(onClose);
    // Inside a delivery the loop of deliver() goes on by itself; otherwise deliver from the loop.
    if (!delivering_ && (!queue_.empty() || closed_)) scheduleDelivery();
}

void FramedSource::stopGettingFrames() {
    to_ = nullptr;
    afterGetting_ = nullptr;
    onClose_ = nullptr;
    env_.loop().cancel(deliveryTask_);
}

void FramedSource::enqueueFrame(const uint8_t* data, size_t size, PresentationTime time,
                                unsigned durationUs, FrameMarks marks) {
    if (closed_ || size == 0) return;
    while (!queue_.empty() && queuedBytes_ + size > kMaxQueuedFrameBytes) {
        queuedBytes_ -= queue_.front().data.size();
        queue_.pop_front();
        ++queueDropped_;
        lossPending_ = true;
    }
    if (size > kMaxQueuedFrameBytes) {
        ++queueDropped_;
        lossPending_ = true;
        return;
    }
    queue_.push_back(Frame{std::vector<uint8_t>(data, data + size), time, durationUs, marks});
    queuedBytes_ += size;
    if (!delivering_ && to_ != nullptr) deliver();
}

void FramedSource::closeSource() {
    closed_ = true;
    if (!delivering_ && to_ != nullptr) scheduleDelivery();
}

void FramedSource::scheduleDelivery() {
    if (deliveryTask_ != 0) return;
    deliveryTask_ = env_.loop().schedule(0, [this] {
        deliveryTask_ = 0;
        deliver();
    });
}

void FramedSource::deliver() {
    delivering_ = true;
    while (to_ != nullptr && !queue_.empty()) {
        Frame frame = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= frame.data.size();
        if (frame.data.size() > maxSize_) {
            // Dropped whole: a frame cut to the buffer would corrupt the stream. The request stays
            // open for the next frame.
            ++oversizedDropped_;
            lossPending_ = true;
            TRELVIK_LOG_ERROR("rtsp: frame of %zu bytes dropped, larger than the sink's %u",
                              frame.data.size(), maxSize_);
            continue;
        }
        std::memcpy(to_, frame.data.data(), frame.data.size());
        deliveredMarks_ = frame.marks;
        // A drop while this frame waited: the frames before it that were dropped count too.
        if (lossPending_) deliveredMarks_.lossBefore = true;
        lossPending_ = false;
        to_ = nullptr;
        AfterGetting handler = std::move(afterGetting_);
        afterGetting_ = nullptr;
        // The handler may ask for the next frame (the loop goes on), stop, or destroy the sink.
        handler(static_cast<unsigned>(frame.data.size()), 0, frame.time, frame.durationUs);
    }
    delivering_ = false;
    if (closed_ && to_ != nullptr && !closeReported_) {
        closeReported_ = true;
        to_ = nullptr;
        afterGetting_ = nullptr;
        OnClose onClose = std::move(onClose_);
        onClose_ = nullptr;
        if (onClose) onClose();
    }
}

}  // namespace rtsp
