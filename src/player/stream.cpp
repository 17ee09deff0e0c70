// The decode thread of a stream: input frames to pictures, sound, recordings and messages.
#include "player/stream.h"

#include <SDL2/SDL.h>
#include <sched.h>

#include <algorithm>
#include <system_error>

#include "player/limits.h"
#include "player/output/display.h"

namespace mirelo {
namespace {

// True when the frame holds the first slice of a picture (not only parameter sets, SEI or the
// further slices of a picture split over several frames).
bool startsPicture(VideoCodec codec, const uint8_t* data, size_t size) {
    // One first slice is enough, so parameter sets or SEI ahead of it do not matter.
    for (const NalUnit& nal : splitNalUnits(data, size)) {
        int t = nalType(codec, nal);
        // first_mb_in_slice 0 (H.264) / first_slice_segment_in_pic_flag (H.265): the bit after
        // the NAL unit header.
        if (codec == VideoCodec::H264 && t >= 1 && t <= 5 && nal.size > 1) {
            // The field is Exp-Golomb coded, where 0 is the single bit 1. A byte of 0x88 therefore
            // starts a picture, while 0x40 begins with 010, the value 1, and belongs to a later
            // slice.
            if (nal.data[1] & 0x80) return true;
        }
        if (codec == VideoCodec::H265 && t >= 0 && t <= 31 && nal.size > 2) {
            // The H.265 header takes two bytes, so the flag is the top bit of the third.
            if (nal.data[2] & 0x80) return true;
        }
    }
    return false;
}

// Unlike startsPicture this accepts further slices too: handleAccessUnit uses it to tell picture
// data from parameter sets alone.
bool containsSlice(VideoCodec codec, const uint8_t* data, size_t size) {
    for (const NalUnit& nal : splitNalUnits(data, size)) {
        int t = nalType(codec, nal);
        if (codec == VideoCodec::H264 && t >= 1 && t <= 5) return true;
        if (codec == VideoCodec::H265 && t >= 0 && t <= 31) return true;
    }
    return false;
}

// A live frame's presentation time in microseconds (0: none).
int64_t presentationUs(const OrvStreamInfo& info) {
    return static_cast<int64_t>((static_cast<uint64_t>(info.timeUsHigh) << 32) | info.timeUsLow);
}

int decoderThreads(bool hiQuality) {
    if (!hiQuality) return 0;
    // The CPUs this process may run on (under taskset fewer than the machine has).
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::clamp(cores, 2, 8);
}

}  // namespace

Stream::Stream(int32_t port, const OrvStreamInfo& header, bool hiQuality,
               std::shared_ptr<Clock> clock)
    : port_(port),
      paced_(header.mode != ORV_MODE_LIVE),
      threads_(decoderThreads(hiQuality)),
      clock_(std::move(clock)),
      queue_(kMaxQueuedFrames, kMaxQueuedBytes),
      videoCode_(header.videoCodec),
      audioCode_(header.audioCodec),
      frameRate_(header.frameRate > 0 ? header.frameRate : kDefaultFrameRate),
      headerWidth_(header.width),
      headerHeight_(header.height) {}

Stream::~Stream() { close(); }

bool Stream::runLocked() {
    if (running_ || stopping_) return true;
    // A thread that ended for idleness has left run() and no longer takes the lock: joined here
    // before the next one takes over the decode-thread state.
    if (thread_.joinable()) thread_.join();
    try {
        thread_ = std::thread([this] {
            run();
            SDL_TLSCleanup();  // SDL's per-thread error buffer, when sound calls set one
        });
    } catch (const std::system_error&) {
        return false;  // no thread now; the next input tries again
    }
    running_ = true;
    return true;
}

int32_t Stream::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::this_thread::get_id() == thread_.get_id()) return ORV_ERR_FAILED;
    }
    std::lock_guard<std::mutex> closing(closeMutex_);
    closed_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;  // from here on no input starts a thread: thread_ stays as it is
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::shared_ptr<Display> display;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        display = std::move(display_);
        display_.reset();
    }
    if (display) display->detach(port_);
    {
        std::lock_guard<std::mutex> lock(soundMutex_);
        sound_.reset();
    }
    std::lock_guard<std::mutex> lock(recordMutex_);
    if (recorder_) recorder_->stop();
    recorder_.reset();
    return ORV_OK;
}

int32_t Stream::input(const uint8_t* data, int32_t length, const OrvStreamInfo& info) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!runLocked()) return ORV_ERR_FAILED;  // nothing taken
        ++entering_;  // the decode thread does not end for idleness while this frame comes
    }
    // An end mark counts as buffered from now until its drain put the decoder's last pictures
    // among the waiting ones (a frame-threaded decoder holds several).
    const bool endMark = paced_ && length == 0;
    if (endMark) endsQueued_.fetch_add(1);
    const bool pushed = queue_.push(info, data, static_cast<size_t>(length));
    if (!pushed && endMark) endsQueued_.fetch_sub(1);
    {
        std::lock_guard<std::mutex> lock(mutex_);  // also orders the push before the wake-up
        --entering_;
    }
    if (!pushed) return ORV_ERR_BUFFER_FULL;
    cv_.notify_all();
    return ORV_OK;
}

void Stream::run() {
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopping_) return;
        if (resetGeneration_ != seenReset_) {
            seenReset_ = resetGeneration_;
            pending_.clear();
            lock.unlock();
            onReset();
            continue;
        }
        if (paced_ && !pending_.empty()) {
            int64_t deadline = -1;
            const int64_t now = clock_->nowMs();
            if (pacer_.ready(pending_.front().pts, now, deadline)) {
                Pending item = std::move(pending_.front());
                pending_.pop_front();
                pacer_.shown(item.pts, now);
                lock.unlock();
                if (item.picture) showPicture(item.picture, item.seq, item.pts);
                afterShown();
                continue;
            }
            if (pending_.size() < kMaxPendingPictures && !queue_.empty()) {
                lock.unlock();
                processInput();
                continue;
            }
            if (deadline < 0) {
                cv_.wait(lock);
            } else {
                clock_->waitUntil(lock, cv_, deadline);
            }
            continue;
        }
        if (!queue_.empty()) {
            lock.unlock();
            processInput();
            continue;
        }
        if (assembler_.waitingForVerdict()) {
            // The first picture waits a moment for a frame that tells whether it is complete.
            cv_.wait_for(lock, std::chrono::milliseconds(kFirstPictureWaitMs));
            if (queue_.empty() && !stopping_) {
                lock.unlock();
                assembler_.idle([&](const InputFrame& unit) {
                    handleAccessUnit(assemblerCodec_, unit, inputSeq_);
                });
            }
            continue;
        }
        if (soundWaiting_) {
            // Sound short of the prebuffer: played once no more input came for that long.
            cv_.wait_for(lock, std::chrono::milliseconds(kSoundPrebufferMs));
            if (queue_.empty() && !stopping_) {
                lock.unlock();
                kickSound();
            }
            continue;
        }
        // Nothing queued, nothing waiting for its time: the thread ends once that lasted, and
        // the next input starts another.
        if (cv_.wait_for(lock, std::chrono::milliseconds(kIdleThreadMs)) ==
                std::cv_status::timeout &&
            entering_ == 0 && queue_.empty() && pending_.empty() &&
            resetGeneration_ == seenReset_ && !stopping_) {
            running_ = false;
            return;
        }
    }
}

void Stream::processInput() {
    std::optional<InputFrame> frame;
    {
        // Taken from the queue and counted as in flight at once, so that the buffer information
        // never misses the frame while it is being decoded.
        std::lock_guard<std::mutex> lock(mutex_);
        frame = queue_.pop();
        // The queue can be empty despite run's test, since resetBuffer clears it without holding
        // mutex_.
        if (!frame) return;
        if (frame->info.kind == ORV_KIND_VIDEO) {
            inFlightVideo_ = 1;
            inFlightBytes_ = frame->bytes.size();
        }
    }
    handleInput(*frame);
    std::lock_guard<std::mutex> lock(mutex_);
    // pushPending has already cleared these for a frame that became a waiting picture. This covers
    // the others, such as live frames and frames that gave no picture.
    inFlightVideo_ = 0;
    inFlightBytes_ = 0;
}

void Stream::handleInput(const InputFrame& frame) {
    // Counts inputs of every kind. The number is kept with pictures and key frames, so that a
    // snapshot can tell which of them is newer.
    const uint64_t seq = ++inputSeq_;
    // Tested before the size, so a stream start without bytes is not taken for an end mark. With
    // the other kinds an empty frame is the end mark.
    if (frame.info.kind == ORV_KIND_STREAM_START) {
        reconfigure(frame.info);
    } else if (frame.bytes.empty()) {
        onEnd();
    } else if (frame.info.kind == ORV_KIND_VIDEO) {
        handleVideo(frame, seq);
    } else if (frame.info.kind == ORV_KIND_AUDIO) {
        handleAudio(frame);
    } else {
        message(ORV_MSG_FRAME_DROPPED, ++dropped_);
    }
}

void Stream::handleVideo(const InputFrame& frame, uint64_t seq) {
    // A code in the frame itself wins over the stream's code; 0 means the frame names none.
    const int code = frame.info.videoCodec != 0 ? frame.info.videoCodec : videoCode_.load();
    const VideoCodec codec = videoCodecFromCode(code);
    if (codec == VideoCodec::None) {
        message(ORV_MSG_FRAME_DROPPED, ++dropped_);
        return;
    }
    if (codec != assemblerCodec_) {
        // The unit still held belongs to the old codec. It has to leave while assemblerCodec_
        // names that codec, before the assembler is replaced.
        assembler_.flush(
            [&](const InputFrame& unit) { handleAccessUnit(assemblerCodec_, unit, seq); });
        assembler_ = PictureAssembler();
        assemblerCodec_ = codec;
    }
    assembler_.push(codec, frame,
                    [&](const InputFrame& unit) { handleAccessUnit(codec, unit, seq); });
}

void Stream::handleAccessUnit(VideoCodec codec, const InputFrame& frame, uint64_t seq) {
    const uint8_t* data = frame.bytes.data();
    const size_t size = frame.bytes.size();
    const int recovery = recoveryDistance(codec, data, size);
    const bool key = recovery >= 0;
    const bool slice = startsPicture(codec, data, size);
    const int64_t pts = mediaTime(frame.info, slice);
    record(codec, frame);
    if (recovery == 0) {
        // Kept for a still picture when decoding is skipped: only one that decodes whole alone
        // (an intra refresh's recovery point gives a partly grey picture).
        std::lock_guard<std::mutex> lock(pictureMutex_);
        keyFrame_ = frame.bytes;
        keyFrameCodec_ = codec;
        keyFrameSeq_ = seq;
    }
    const bool want = wantsPictures();
    // While waiting for a key frame, frames of parameter sets alone still go to the decoder.
    if (!want || (needKey_ && !key && containsSlice(codec, data, size))) {
        // Nothing needs pictures (or decoding waits for a key frame): skip decoding. Unused, the
        // decoder goes with its codec threads; decoding starts afresh at a key frame anyway.
        if (!want) {
            needKey_ = true;
            videoDecoder_.reset();
        }
        if (paced_ && slice) pushPending(pts, nullptr, seq);
        return;
    }
    needKey_ = false;
    if (!videoDecoder_ || videoDecoder_->codec() != codec) {
        // Live streams decode with slice threads only, so each picture leaves the call that fed
        // it; paced streams are not live and take frame threads too, for fast playback.
        videoDecoder_ = std::make_unique<VideoDecoder>(codec, threads_, !paced_);
    }
    bool ok = videoDecoder_->decode(data, size, pts, [&](const AVFrame& picture) {
        SharedFrame shared = shareFrame(&picture);
        if (!shared) return;
        if (paced_) {
            pushPending(picture.pts != AV_NOPTS_VALUE ? picture.pts : pts, std::move(shared), seq);
        } else {
            showPicture(shared, seq, picture.pts != AV_NOPTS_VALUE ? picture.pts : pts);
        }
    });
    if (!ok) message(ORV_MSG_DECODE_ERROR, ++decodeErrors_);
}

void Stream::handleAudio(const InputFrame& frame) {
    const int code = frame.info.audioCodec != 0 ? frame.info.audioCodec : audioCode_.load();
    if (!isKnownAudioCode(code)) {
        message(ORV_MSG_FRAME_DROPPED, ++dropped_);
        return;
    }
    const uint8_t* data = frame.bytes.data();
    const size_t size = frame.bytes.size();
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        AdtsInfo adts;
        if (isAacCode(code) && adtsHeader_.empty() && parseAdts(data, size, adts)) {
            adtsHeader_.assign(data, data + adts.headerSize);
        }
        if (recorder_) recorder_->writeAudio(code, data, size, presentationUs(frame.info));
    }
    OrvDecodeCallback callback;
    void* user;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        callback = decodeCallback_;
        user = decodeUser_;
    }
    bool sound;
    {
        std::lock_guard<std::mutex> lock(soundMutex_);
        sound = sound_ != nullptr;
    }
    if (callback == nullptr && !sound) return;
    if (!audioDecoder_ || audioDecoder_->code() != code) {
        audioDecoder_ = std::make_unique<AudioDecoder>(code);
    }
    pcm_.clear();
    int rate = 0;
    if (!audioDecoder_->decode(data, size, pcm_, rate)) {
        message(ORV_MSG_DECODE_ERROR, ++decodeErrors_);
    }
    if (pcm_.empty()) return;
    if (callback != nullptr) {
        callback(port_, reinterpret_cast<const uint8_t*>(pcm_.data()),
                 static_cast<int32_t>(pcm_.size() * sizeof(int16_t)), rate, 0, ORV_DECODED_PCM16,
                 user);
    }
    std::lock_guard<std::mutex> lock(soundMutex_);
    if (sound_) {
        sound_->play(pcm_.data(), pcm_.size(), rate);
        soundWaiting_ = sound_->waiting();
    }
}

void Stream::kickSound() {
    std::lock_guard<std::mutex> lock(soundMutex_);
    if (sound_) sound_->kick();
    // Cleared even when the sound was closed meanwhile, or run would come back to its timed wait
    // again and again.
    soundWaiting_ = false;
}

void Stream::reconfigure(const OrvStreamInfo& info) {
    // Must precede the assignment below, which would make the codes equal. With an unchanged code
    // the video decoder is kept, whereas the audio decoder is replaced in either case.
    if (info.videoCodec != videoCode_.load()) videoDecoder_.reset();
    videoCode_ = info.videoCodec;
    audioCode_ = info.audioCodec;
    audioDecoder_.reset();
    if (info.frameRate > 0) frameRate_ = info.frameRate;
    headerWidth_ = info.width;
    headerHeight_ = info.height;
    needKey_ = true;
    // Frames without a time of their own count from 0 again.
    haveTime_ = false;
}

void Stream::onReset() {
    assembler_.reset();
    if (videoDecoder_) videoDecoder_->flush();
    needKey_ = true;
    haveTime_ = false;
    // An end mark handled before the reset must not be reported after it.
    endReached_ = false;
}

void Stream::onEnd() {
    if (!paced_) return;
    // The flush comes first because the unit it releases may still go into the decoder, whose last
    // pictures are then fetched by the drain.
    assembler_.flush(
        [&](const InputFrame& unit) { handleAccessUnit(assemblerCodec_, unit, inputSeq_); });
    if (videoDecoder_) {
        videoDecoder_->drain([&](const AVFrame& picture) {
            SharedFrame shared = shareFrame(&picture);
            if (shared) pushPending(picture.pts, std::move(shared), inputSeq_);
        });
    }
    // resetBuffer may have set the count to 0 while this mark was being handled, so it is tested
    // before it is lowered.
    if (endsQueued_.load() > 0) endsQueued_.fetch_sub(1);
    endReached_ = true;
    // Reports the end at once when nothing waits. Otherwise the call after the last shown picture
    // does it.
    afterShown();
}

void Stream::pushPending(int64_t pts, SharedFrame picture, uint64_t seq) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared under the same lock as the push, so bufferInfo does not count the frame twice.
    inFlightVideo_ = 0;  // the frame now counts as a waiting picture
    inFlightBytes_ = 0;
    pending_.push_back(Pending{pts, std::move(picture), seq});
    emptyReported_ = false;
}

void Stream::afterShown() {
    bool drained;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        drained = pending_.empty() && queue_.empty();
    }
    // The messages are sent with mutex_ released, because a callback may call bufferInfo or a pace
    // control, which take it.
    if (!drained) return;
    // Sent once each time the buffer runs empty; the next pushPending arms it again. The flag
    // starts as true, so nothing is reported before the first picture.
    if (!emptyReported_) {
        emptyReported_ = true;
        message(ORV_MSG_BUFFER_EMPTY, 0);
    }
    if (endReached_) {
        endReached_ = false;
        message(ORV_MSG_STREAM_END, 0);
    }
}

void Stream::showPicture(const SharedFrame& picture, uint64_t seq, int64_t timeMs) {
    pictureTimeMs_ = timeMs;  // before the decode callback, which may ask for it
    const int w = picture->width;
    const int h = picture->height;
    int oldW, oldH;
    {
        std::lock_guard<std::mutex> lock(pictureMutex_);
        oldW = pictureWidth_;
        oldH = pictureHeight_;
        lastPicture_ = picture;
        lastPictureSeq_ = seq;
        pictureWidth_ = w;
        pictureHeight_ = h;
    }
    const intptr_t sizeParameter = (static_cast<intptr_t>(w) << 16) | h;
    if (oldW == 0) {
        message(ORV_MSG_FIRST_PICTURE, sizeParameter);
    } else if (oldW != w || oldH != h) {
        message(ORV_MSG_RESOLUTION_CHANGE, sizeParameter);
    }
    OrvDecodeCallback callback;
    void* user;
    std::shared_ptr<Display> display;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        callback = decodeCallback_;
        user = decodeUser_;
        display = display_;
    }
    if (callback != nullptr && packI420(*picture, i420_, sws_)) {
        callback(port_, i420_.data(), static_cast<int32_t>(i420_.size()), w, h, ORV_DECODED_I420,
                 user);
    }
    if (display) display->submit(port_, picture);
}

void Stream::record(VideoCodec codec, const InputFrame& frame) {
    Recorder::Result result;
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        if (!recorder_) return;
        if (!adtsHeader_.empty()) recorder_->setAdtsHeader(adtsHeader_.data(), adtsHeader_.size());
        result = recorder_->writeVideo(codec, frame.bytes.data(), frame.bytes.size(),
                                       headerWidth_.load(), headerHeight_.load(),
                                       presentationUs(frame.info));
        if (result == Recorder::Result::Failed) {
            recorder_->stop();
            recorder_.reset();
        }
    }
    if (result == Recorder::Result::Started) message(ORV_MSG_RECORD_STARTED, 0);
    if (result == Recorder::Result::Failed) message(ORV_MSG_RECORD_ERROR, 0);
}

int64_t Stream::mediaTime(const OrvStreamInfo& info, bool slice) {
    // A time of 0 means the frame carries none. A given time also becomes the base for following
    // frames without one.
    if (info.timeMs != 0) {
        haveTime_ = true;
        nextTime_ = info.timeMs;
        return info.timeMs;
    }
    // Parameter sets and further slices share the time of the picture before them and do not
    // advance it.
    if (!slice) return static_cast<int64_t>(nextTime_ + 0.5);
    if (!haveTime_) {
        haveTime_ = true;
        nextTime_ = 0;
    } else {
        // The fraction stays in nextTime_, so rounding does not add up: at 30 frames per second
        // the results are 0, 33, 67, 100.
        nextTime_ += 1000.0 / std::max(1, frameRate_.load());
    }
    return static_cast<int64_t>(nextTime_ + 0.5);
}

bool Stream::wantsPictures() const {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    return decodeCallback_ != nullptr || display_ != nullptr;
}

void Stream::message(int32_t code, intptr_t parameter) {
    OrvMessageCallback callback;
    void* user;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        callback = messageCallback_;
        user = messageUser_;
    }
    if (callback != nullptr) callback(port_, code, parameter, user);
}

}  // namespace mirelo
