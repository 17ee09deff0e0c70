// A stream's calls from the callers' threads: callbacks, recording, snapshots, sound and the
// pace controls of paced streams.
#include "player/limits.h"
#include "player/output/display.h"
#include "player/output/picture_writer.h"
#include "player/stream.h"

namespace mirelo {

// Lets callers' threads change a stream while its decode thread runs, with each piece of shared
// state behind the mutex that guards it. Callbacks, recorder, sound and display are swapped under
// their lock, and the decode thread looks them up again for each frame or message. The pace calls
// change pacer_ under mutex_ and then wake run() through cv_, so that it works out its wait anew.
// Snapshots and size queries read the last picture or key frame that the decode thread left under
// pictureMutex_.
void Stream::setMessageCallback(OrvMessageCallback callback, void* user) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    messageCallback_ = callback;
    messageUser_ = user;
}

// On a stream that had neither callback nor display, decoding was skipped, so the first pictures
// come with the next key frame. A call already under way on the decode thread still uses the old
// pair, which it copied before.
void Stream::setDecodeCallback(OrvDecodeCallback callback, void* user) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    decodeCallback_ = callback;
    decodeUser_ = user;
}

void Stream::setDrawCallback(OrvDrawCallback callback, void* user) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    drawCallback_ = callback;
    drawUser_ = user;
}

void Stream::drawCallback(OrvDrawCallback& callback, void*& user) const {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    callback = drawCallback_;
    user = drawUser_;
}

void Stream::setShowRect(const OrvRect* rect) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    hasRect_ = rect != nullptr;
    // A null rect only clears the flag; showRect() then returns false but still fills in the old
    // values.
    if (rect != nullptr) rect_ = *rect;
}

bool Stream::showRect(OrvRect& rect) const {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    rect = rect_;
    return hasRect_;
}

void Stream::setDisplay(std::shared_ptr<Display> display) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    display_ = std::move(display);
}

std::shared_ptr<Display> Stream::display() const {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    return display_;
}

int32_t Stream::startRecord(const std::string& path, int32_t type, int32_t frameRate) {
    if (type < ORV_RECORD_MP4 || type > ORV_RECORD_ES) return ORV_ERR_BAD_ARGUMENT;
    const int rate = frameRate > 0 ? frameRate : frameRate_.load();
    // Created before the lock is taken, so the decode thread is not held up and a failure leaves a
    // running recording as it was.
    std::unique_ptr<Recorder> recorder = Recorder::create(path, type, rate, audioCode_.load());
    if (!recorder) return ORV_ERR_FAILED;
    std::lock_guard<std::mutex> lock(recordMutex_);
    if (recorder_) recorder_->stop();
    recorder_ = std::move(recorder);
    return ORV_OK;
}

int32_t Stream::stopRecord() {
    std::unique_ptr<Recorder> recorder;
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        // Taken out under the lock and stopped outside it. A recording that failed in record() is
        // already gone, so stopping it returns ORV_ERR_FAILED.
        recorder = std::move(recorder_);
    }
    if (!recorder) return ORV_ERR_FAILED;
    return recorder->stop() ? ORV_OK : ORV_ERR_FAILED;
}

SharedFrame Stream::stillPicture() {
    SharedFrame picture;
    std::vector<uint8_t> key;
    VideoCodec codec = VideoCodec::None;
    {
        std::lock_guard<std::mutex> lock(pictureMutex_);
        // The newer input wins: with the last picture from frame 40 and a key frame from 90, the
        // key frame is decoded; with a picture from 95 that picture is used.
        if (lastPicture_ && lastPictureSeq_ >= keyFrameSeq_) {
            picture = lastPicture_;
        } else if (!keyFrame_.empty()) {
            // Copied because the decoding below runs without pictureMutex_, which the decode
            // thread needs for every picture.
            key = keyFrame_;
            codec = keyFrameCodec_;
        } else {
            picture = lastPicture_;
        }
    }
    if (picture || key.empty()) return picture;
    // Decoding was skipped: decode the last key frame with a decoder of our own.
    VideoDecoder decoder(codec, 0, true);
    auto keep = [&picture](const AVFrame& frame) {
        if (!picture) picture = shareFrame(&frame);
    };
    decoder.decode(key.data(), key.size(), 0, keep);
    // A decoder may hold its picture back until it is drained.
    if (!picture) decoder.drain(keep);
    return picture;
}

int32_t Stream::snapshot(const std::string& path) {
    if (path.empty()) return ORV_ERR_FAILED;
    SharedFrame picture = stillPicture();
    if (!picture) return ORV_ERR_FAILED;
    return writePicture(*picture, path) ? ORV_OK : ORV_ERR_FAILED;
}

int32_t Stream::pictureSize(int32_t& width, int32_t& height) {
    std::vector<uint8_t> key;
    VideoCodec codec = VideoCodec::None;
    {
        std::lock_guard<std::mutex> lock(pictureMutex_);
        if (pictureWidth_ > 0 && lastPictureSeq_ >= keyFrameSeq_) {
            width = pictureWidth_;
            height = pictureHeight_;
            return ORV_OK;
        }
        key = keyFrame_;
        codec = keyFrameCodec_;
    }
    PictureSize size = probePictureSize(codec, key.data(), key.size());
    if (size.width <= 0) return ORV_ERR_NOT_READY;
    width = size.width;
    height = size.height;
    return ORV_OK;
}

int32_t Stream::openSound() {
    std::lock_guard<std::mutex> lock(soundMutex_);
    if (sound_) return ORV_OK;
    sound_ = SoundOutput::open(8000);
    return sound_ ? ORV_OK : ORV_ERR_NO_DEVICE;
}

int32_t Stream::closeSound() {
    std::lock_guard<std::mutex> lock(soundMutex_);
    // handleAudio() checks sound_ again after decoding, and kickSound() clears a leftover
    // soundWaiting_ even without an output.
    sound_.reset();
    return ORV_OK;
}

int32_t Stream::setStreamInfo(const OrvStreamInfo& info) {
    // Values of zero or less keep the current setting. The rate spaces frames that carry no time:
    // 25 gives 40 ms each.
    if (info.frameRate > 0) frameRate_ = info.frameRate;
    if (info.width > 0) headerWidth_ = info.width;
    if (info.height > 0) headerHeight_ = info.height;
    return ORV_OK;
}

void Stream::bufferInfo(int32_t& frames, int32_t& bytes) const {
    size_t queued = 0;
    size_t queuedBytes = 0;
    size_t video = 0;
    // Under the stream's lock, which the decode thread holds while it moves a frame from the
    // queue into flight: the frame is counted in one place or the other, never in neither.
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.counts(queued, queuedBytes, video);
    // End marks add one frame in total, however many wait: 3 queued, 1 in flight, 5 pending and 2
    // end marks give 10.
    frames = static_cast<int32_t>(video + inFlightVideo_ + pending_.size()) +
             (endsQueued_.load() > 0 ? 1 : 0);
    bytes = static_cast<int32_t>(queuedBytes + inFlightBytes_);
}

int32_t Stream::resetBuffer() {
    queue_.clear();
    endsQueued_.store(0);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The assembler and decoder belong to the decode thread, so run() resets them when it sees
        // the new number, and clears pending_ again for pictures decoded meanwhile. If no thread
        // runs, the next one does this first.
        ++resetGeneration_;
        pending_.clear();
        pacer_.reset();
    }
    cv_.notify_all();
    return ORV_OK;
}

int32_t Stream::setSpeed(int32_t code) {
    if (!paced_) return ORV_ERR_FAILED;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pacer_.setSpeed(code, clock_->nowMs())) return ORV_ERR_BAD_ARGUMENT;
    }
    // run() may be sleeping until a deadline worked out at the old speed.
    cv_.notify_all();
    return ORV_OK;
}

int32_t Stream::pause(bool pause) {
    if (!paced_) return ORV_ERR_FAILED;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pacer_.setPaused(pause, clock_->nowMs());
    }
    cv_.notify_all();
    return ORV_OK;
}

int32_t Stream::oneByOne() {
    if (!paced_) return ORV_ERR_FAILED;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pacer_.paused()) pacer_.setPaused(true, clock_->nowMs());
        pacer_.addStep();
    }
    cv_.notify_all();
    return ORV_OK;
}

int32_t Stream::stop() {
    // Called before locking, since it takes mutex_ itself and that mutex is not recursive.
    resetBuffer();
    std::lock_guard<std::mutex> lock(mutex_);
    pacer_.setPaused(false, clock_->nowMs());
    return ORV_OK;
}

}  // namespace mirelo
