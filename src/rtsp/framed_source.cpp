/*
 * Passes frames from a producer to the current sink, which is either one open buffer request or a
 * writer, never both. piece_ says where the bytes of the frame in progress go: straight to the
 * writer while queue_ is empty, otherwise through collected_ into queue_, which keeps the frames
 * in order. deliver() drains the queue and reports the close once it is empty. lossPending_
 * remembers a drop until the next frame is handed over.
 */
#include "rtsp/framed_source.h"

#include <cstring>

#include "platform/debug_output.h"

namespace rtsp {

FramedSource::FramedSource(Environment& env) : env_(env) {}

// The scheduled delivery captures this, so it must not outlive the source.
FramedSource::~FramedSource() { env_.loop().cancel(deliveryTask_); }

void FramedSource::getNextFrame(uint8_t* to, unsigned maxSize, AfterGetting afterGetting,
                                OnClose onClose) {
    stopWriting();
    to_ = to;
    maxSize_ = maxSize;
    afterGetting_ = std::move(afterGetting);
    onClose_ = std::move(onClose);
    // Inside a delivery the loop of deliver() goes on by itself; otherwise deliver from the loop.
    if (!delivering_ && (!queue_.empty() || closed_)) scheduleDelivery();
}

void FramedSource::writeFramesTo(FrameWriter& writer, size_t maxFrameBytes, OnClose onClose) {
    // Registering the same writer again leaves a frame it is half-way through open; for a
    // different writer the rest of that frame is skipped.
    if (writer_ != &writer) stopWriting();
    to_ = nullptr;
    afterGetting_ = nullptr;
    writer_ = &writer;
    writerLimit_ = maxFrameBytes;
    onClose_ = std::move(onClose);
    if (!delivering_ && (!queue_.empty() || closed_)) scheduleDelivery();
}

void FramedSource::stopWriting() {
    if (writer_ == nullptr) return;
    FrameWriter* writer = writer_;
    writer_ = nullptr;
    if (piece_ == Piece::kWrite) {
        // The rest of the frame has nowhere to go.
        piece_ = Piece::kSkip;
        lossPending_ = true;
        writer->abandonFrame();
    }
}

void FramedSource::stopGettingFrames() {
    stopWriting();
    to_ = nullptr;
    afterGetting_ = nullptr;
    onClose_ = nullptr;
    env_.loop().cancel(deliveryTask_);
}

void FramedSource::enqueueFrame(const uint8_t* data, size_t size, PresentationTime time,
                                unsigned durationUs, FrameMarks marks) {
    if (closed_ || size == 0) return;
    beginFrame(time, marks);
    // Set after beginFrame, which resets it to 0.
    collectedDurationUs_ = durationUs;
    appendFrame(data, size);
    endFrame(marks.marker);
}

void FramedSource::beginFrame(PresentationTime time, FrameMarks marks) {
    if (piece_ != Piece::kNone) abandonFrame();
    marks.marker = false;
    pieceBytes_ = 0;
    if (closed_) {
        piece_ = Piece::kSkip;
    } else if (writer_ != nullptr && queue_.empty()) {
        // Set before the writer is called: if it stops inside beginFrame, stopWriting finds kWrite
        // and turns it into kSkip, so later pieces are ignored instead of reaching a null writer_.
        piece_ = Piece::kWrite;
        if (lossPending_) marks.lossBefore = true;
        lossPending_ = false;
        writer_->beginFrame(time, marks);
    } else {
        // Pulled, or written behind frames that still wait: put together for the queue.
        piece_ = Piece::kCollect;
        collected_.clear();
        collectedTime_ = time;
        collectedMarks_ = marks;
        collectedDurationUs_ = 0;
    }
}

void FramedSource::appendFrame(const uint8_t* data, size_t size) {
    if (size == 0) return;
    if (piece_ == Piece::kWrite) {
        if (size > writerLimit_ - pieceBytes_) {
            // Dropped whole, never cut; the writer gets none of it.
            piece_ = Piece::kSkip;
            ++oversizedDropped_;
            lossPending_ = true;
            TRELVIK_LOG_ERROR("rtsp: frame dropped, larger than the sink's %zu bytes",
                              writerLimit_);
            writer_->abandonFrame();
            return;
        }
        pieceBytes_ += size;
        writer_->appendFrame(data, size);
    } else if (piece_ == Piece::kCollect) {
        // pieceBytes_ stays within the limit while collecting, so the subtraction cannot wrap.
        // Refusing an oversized frame here also lets queueFrame rely on the new frame fitting an
        // empty queue.
        if (size > kMaxQueuedFrameBytes - pieceBytes_) {
            piece_ = Piece::kSkip;
            ++queueDropped_;
            lossPending_ = true;
            return;
        }
        pieceBytes_ += size;
        collected_.insert(collected_.end(), data, data + size);
    }
}

void FramedSource::endFrame(bool marker) {
    // Reset first, so that a writer which stops inside endFrame is not told to abandon a frame it
    // already has whole.
    const Piece piece = piece_;
    piece_ = Piece::kNone;
    if (piece == Piece::kWrite) {
        writer_->endFrame(marker);
    } else if (piece == Piece::kCollect && !collected_.empty()) {
        collectedMarks_.marker = marker;
        queueFrame();
    }
}

void FramedSource::abandonFrame() {
    const Piece piece = piece_;
    piece_ = Piece::kNone;
    if (piece == Piece::kWrite) writer_->abandonFrame();
    collected_.clear();
}

void FramedSource::queueFrame() {
    const size_t size = collected_.size();
    // The oldest frames go first until the new one fits. With a limit of 10 bytes, 6 and 3 waiting
    // and 5 arriving, 9 + 5 is too much, the 6 goes, and 3 + 5 fits.
    while (!queue_.empty() && queuedBytes_ + size > kMaxQueuedFrameBytes) {
        queuedBytes_ -= queue_.front().data.size();
        queue_.pop_front();
        ++queueDropped_;
        lossPending_ = true;
    }
    queue_.push_back(
        Frame{std::move(collected_), collectedTime_, collectedDurationUs_, collectedMarks_});
    collected_ = std::vector<uint8_t>();
    queuedBytes_ += size;
    if (delivering_) return;
    // An open request is served within the producer's call, so its handler may run before endFrame
    // returns; a writer is served from the loop instead.
    if (to_ != nullptr) {
        deliver();
    } else if (writer_ != nullptr) {
        scheduleDelivery();
    }
}

void FramedSource::closeSource() {
    closed_ = true;
    if (piece_ == Piece::kWrite) {
        piece_ = Piece::kSkip;
        writer_->abandonFrame();
    }
    // With no sink yet, closed_ keeps the close until the next one registers; inside a delivery,
    // deliver() checks closed_ itself once its loop ends.
    if (!delivering_ && isCurrentlyAwaitingData()) scheduleDelivery();
}

void FramedSource::scheduleDelivery() {
    if (deliveryTask_ != 0) return;
    deliveryTask_ = env_.loop().schedule(0, [this] {
        // Cleared before delivering, so a request made from inside onClose can schedule a new
        // delivery.
        deliveryTask_ = 0;
        deliver();
    });
}

void FramedSource::dropOversized(size_t size, size_t limit) {
    // Dropped whole: a frame cut to the buffer would corrupt the stream. The request stays open
    // for the next frame.
    ++oversizedDropped_;
    lossPending_ = true;
    TRELVIK_LOG_ERROR("rtsp: frame of %zu bytes dropped, larger than the sink's %zu", size, limit);
}

void FramedSource::writeQueued(Frame& frame) {
    FrameMarks marks = frame.marks;
    if (lossPending_) marks.lossBefore = true;
    lossPending_ = false;
    // The writer may stop between its calls.
    writer_->beginFrame(frame.time, marks);
    if (writer_ != nullptr) writer_->appendFrame(frame.data.data(), frame.data.size());
    if (writer_ != nullptr) writer_->endFrame(frame.marks.marker);
}

void FramedSource::deliver() {
    delivering_ = true;
    while (isCurrentlyAwaitingData() && !queue_.empty()) {
        Frame frame = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= frame.data.size();
        const size_t limit = writer_ != nullptr ? writerLimit_ : maxSize_;
        if (frame.data.size() > limit) {
            dropOversized(frame.data.size(), limit);
            continue;
        }
        if (writer_ != nullptr) {
            writeQueued(frame);
            continue;
        }
        std::memcpy(to_, frame.data.data(), frame.data.size());
        deliveredMarks_ = frame.marks;
        // A drop while this frame waited: the frames before it that were dropped count too.
        if (lossPending_) deliveredMarks_.lossBefore = true;
        lossPending_ = false;
        // The request is used up before the handler runs, and the handler is moved to a local,
        // because a getNextFrame inside it fills to_ and afterGetting_ again.
        to_ = nullptr;
        AfterGetting handler = std::move(afterGetting_);
        afterGetting_ = nullptr;
        // The handler may ask for the next frame (the loop goes on), stop, or destroy the sink.
        handler(static_cast<unsigned>(frame.data.size()), 0, frame.time, frame.durationUs);
    }
    delivering_ = false;
    // A sink still waiting here means the queue is empty, so onClose comes after the frames that
    // were queued.
    if (closed_ && isCurrentlyAwaitingData() && !closeReported_) {
        closeReported_ = true;
        to_ = nullptr;
        writer_ = nullptr;
        afterGetting_ = nullptr;
        OnClose onClose = std::move(onClose_);
        onClose_ = nullptr;
        if (onClose) onClose();
    }
}

}  // namespace rtsp
