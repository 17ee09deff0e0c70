/*
 * Records a stream from its first key frame on, either through a MediaWriter or, for an elementary
 * stream, straight into raw_. writeVideo() and writeAudio() turn times into 90 kHz ticks counted
 * from that key frame and pass the frames to emitVideo() and emitAudio(). These hold copies until
 * release() has started timeline_ from the held pictures, then release() sends the copies through
 * the same two methods. stop() writes what is still held before it finishes the file.
 */
#include "player/output/recorder.h"

#include "mirelo/mirelo.h"
#include "player/limits.h"

namespace mirelo {
namespace {

// Microseconds to 1/90000 s, to the nearest: times that came from 90 kHz RTP timestamps get their
// ticks back exactly. Times within a recording are small: nothing overflows.
int64_t To90k(int64_t us) { return (us * 9 + (us >= 0 ? 50 : -50)) / 100; }

}  // namespace

// Example: after lastUs 1000000 with a step of 40000, a time of 9000000 is a jump of 8 s. The
// shift becomes 1040000 - 9000000 = -7960000 and the result 1040000; a next time of 9040000 gives
// 1080000.
int64_t Recorder::TrackClock::Continue(int64_t timeUs, int64_t stepUs) {
    int64_t at = timeUs + shiftUs;
    if (seen && (at > lastUs + kClockJumpUs || at < lastUs - kClockJumpUs)) {
        // Added to the old shift, not set, because at already contains it.
        shiftUs += lastUs + stepUs - at;
        at = lastUs + stepUs;
    }
    seen = true;
    lastUs = at;
    return at;
}

std::unique_ptr<Recorder> Recorder::create(const std::string& path, int type, int frameRate,
                                           int audioCode) {
    if (path.empty() || type < ORV_RECORD_MP4 || type > ORV_RECORD_ES) return nullptr;
    auto recorder = std::make_unique<Recorder>();
    recorder->path_ = path;
    recorder->type_ = type;
    // The rate is a divisor later, so zero and negative values must not get through.
    recorder->frameRate_ = frameRate > 0 && frameRate <= 240 ? frameRate : kDefaultFrameRate;
    recorder->audioCode_ = audioCode;
    // The file is created now so that a path that cannot be written fails the start.
    recorder->raw_.reset(std::fopen(path.c_str(), "wb"));
    if (!recorder->raw_) return nullptr;
    if (type != ORV_RECORD_ES) recorder->raw_.reset();  // libavformat opens it again
    return recorder;
}

// After an explicit stop() both outputs are empty and this call does nothing more.
Recorder::~Recorder() { stop(); }

void Recorder::setAdtsHeader(const uint8_t* data, size_t size) {
    // An ADTS header has 7 bytes, or 9 with its checksum. It must be set before the first key
    // frame, when the audio track is described.
    adtsHeader_.assign(data, data + std::min<size_t>(size, 9));
}

Recorder::Result Recorder::writeVideo(VideoCodec codec, const uint8_t* data, size_t size, int width,
                                      int height, int64_t timeUs) {
    if (failed_) return Result::Failed;
    const bool key = isKeyFrame(codec, data, size);
    Result result = Result::Written;
    if (!started_) {
        std::vector<uint8_t> sets = parameterSets(codec, data, size);
        if (!sets.empty()) lastSets_ = std::move(sets);
        if (!key) return Result::Waiting;
        if (type_ != ORV_RECORD_ES) {
            VideoTrack video;
            video.codec = codec;
            video.frameRate = frameRate_;
            video.parameterSets = lastSets_;
            std::vector<uint8_t> probe = lastSets_;
            appendWithStartCode(probe, data, size);
            PictureSize probed = probePictureSize(codec, probe.data(), probe.size());
            video.width = probed.width > 0 ? probed.width : width;
            video.height = probed.height > 0 ? probed.height : height;
            AudioTrack audio;
            audio.code = audioCode_;
            audio.adtsHeader = adtsHeader_;
            writer_ = MediaWriter::open(
                path_, type_ == ORV_RECORD_MP4 ? Container::FragmentedMp4 : Container::Ts, video,
                audio);
            if (!writer_) {
                failed_ = true;
                return Result::Failed;
            }
        }
        started_ = true;
        const int first = firstSliceType(codec, data, size);
        skipLeading_ = mayHaveSkippedLeading(codec, first);
        timed_ = timeUs != 0;
        // Type 5 is an H.264 IDR slice, after which nothing refers further back. Without a start
        // time there is nothing to compare with, so nothing is left out.
        skipEarlier_ = codec == VideoCodec::H264 && first != 5 && timed_;
        // The first call only sets the clock going and returns timeUs unchanged; the same picture
        // passes through it again below and gets pts 0.
        startUs_ = videoClock_.Continue(timeUs, 0);
        result = Result::Started;
    } else if (skipLeading_) {
        const int type = firstSliceType(codec, data, size);
        if (isSkippedLeadingType(codec, type)) return Result::Written;
        // A frame without a slice, such as one of parameter sets, has no type and leaves the
        // skipping on.
        if (type >= 0) skipLeading_ = false;
    } else if (skipEarlier_) {
        if (firstSliceType(codec, data, size) >= 0) {
            // The shift is added by hand because Continue() would take the time of a dropped
            // picture as the clock's last one.
            if (timeUs != 0 && timeUs + videoClock_.shiftUs < startUs_) return Result::Written;
            skipEarlier_ = false;
        }
    }
    bool ok;
    if (type_ == ORV_RECORD_ES) {
        std::vector<uint8_t> unit;
        appendWithStartCode(unit, data, size);
        ok = std::fwrite(unit.data(), 1, unit.size(), raw_.get()) == unit.size() &&
             std::fflush(raw_.get()) == 0;
    } else {
        // A picture 80000 us after the start gets 7200. Untimed ones are counted: number 3 at 25
        // frames a second gets 3 * 90000 / 25 = 10800. Multiplying first keeps rounding errors
        // from adding up. Pictures left out returned earlier and are not counted.
        const int64_t pts90k =
            timed_ && timeUs != 0
                ? To90k(videoClock_.Continue(timeUs, 1000000 / frameRate_) - startUs_)
                : frames_ * 90000 / frameRate_;
        ok = emitVideo(data, size, pts90k, key);
    }
    ++frames_;
    if (!ok) {
        failed_ = true;
        return Result::Failed;
    }
    return result;
}

bool Recorder::emitVideo(const uint8_t* data, size_t size, int64_t pts90k, bool key) {
    if (timeline_.started()) {
        const DecodeTimeline::Times times = timeline_.next(pts90k);
        return writer_->writeVideo(data, size, times.pts, times.dts, key);
    }
    // True for a held picture means only that it was kept; a write error shows when the eighth one
    // calls release().
    held_.push_back(Held{true, std::vector<uint8_t>(data, data + size), pts90k, key});
    if (++heldPictures_ < kLookaheadPictures) return true;
    return release();
}

bool Recorder::emitAudio(const uint8_t* data, size_t size, int64_t pts90k) {
    if (!timeline_.started()) {
        held_.push_back(Held{false, std::vector<uint8_t>(data, data + size), pts90k, false});
        return true;
    }
    // Audio moves by the timeline's shift to stay in step with the pictures; -1 still means no
    // time.
    const int64_t at = pts90k >= 0 ? pts90k + timeline_.shift() : -1;
    return writer_->writeAudio(data, size, at);
}

bool Recorder::release() {
    std::vector<int64_t> first;
    for (const Held& h : held_) {
        if (h.video) first.push_back(h.pts90k);
    }
    if (first.empty()) first.push_back(0);
    // Must come before the loop, or emitVideo() and emitAudio() would hold the frames again.
    timeline_.start(first, 90000 / frameRate_);
    std::vector<Held> held = std::move(held_);
    held_.clear();
    bool ok = true;
    for (const Held& h : held) {
        const bool written = h.video ? emitVideo(h.bytes.data(), h.bytes.size(), h.pts90k, h.key)
                                     : emitAudio(h.bytes.data(), h.bytes.size(), h.pts90k);
        if (h.video && !written) ok = false;  // a lost audio frame does not end the recording
    }
    return ok;
}

void Recorder::writeAudio(int code, const uint8_t* data, size_t size, int64_t timeUs) {
    if (!started_ || failed_ || !writer_ || code != audioCode_) return;
    int64_t pts90k = -1;
    if (timed_ && timeUs != 0) {
        // With step 0, audio after a clock jump goes on at the time of the frame before it.
        const int64_t at = audioClock_.Continue(timeUs, 0);
        if (at < startUs_) return;  // before the first picture of the recording
        pts90k = To90k(at - startUs_);
    }
    emitAudio(data, size, pts90k);
    // Only a lost picture makes release() fail, so lost audio does not set failed_.
    if (!timeline_.started() && held_.size() >= kMaxHeldFrames && !release()) failed_ = true;
}

bool Recorder::stop() {
    bool ok = !failed_;
    // A recording of fewer than kLookaheadPictures pictures may still be held entirely, so this
    // must come before finish().
    if (writer_ && !held_.empty() && !release()) ok = false;
    if (writer_) {
        if (!writer_->finish()) ok = false;
        writer_.reset();
    }
    if (raw_) {
        // Closed by hand because the deleter would drop the result, which can report a late write
        // error.
        if (std::fclose(raw_.release()) != 0) ok = false;
    }
    return ok;
}

}  // namespace mirelo
