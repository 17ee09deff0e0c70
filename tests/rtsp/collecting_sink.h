// A test sink: takes every frame of its source and keeps a copy of each, with its time and marks.
// Pulled, it asks for each frame into a buffer of a chosen capacity; written, the source writes
// each frame into it piece by piece (the live path's way), with the same capacity as its limit,
// and it also counts the frames the source abandoned half-way.
#pragma once

#include <cstdint>
#include <vector>

#include "rtsp/media_sink.h"

namespace rtsp_test {

class CollectingSink : public rtsp::MediaSink, private rtsp::FrameWriter {
  public:
    enum class Mode { kPulled, kWritten };
    CollectingSink(rtsp::Environment& env, size_t capacity, Mode mode = Mode::kPulled)
        : rtsp::MediaSink(env), buffer_(mode == Mode::kPulled ? capacity : 0), capacity_(capacity),
          mode_(mode) {}
    ~CollectingSink() override { stopPlaying(); }

    std::vector<std::vector<uint8_t>> frames;
    std::vector<unsigned> truncated;
    std::vector<rtsp::PresentationTime> times;
    std::vector<rtsp::FrameMarks> marks;
    size_t abandoned = 0;  // written frames the source gave up on
    bool open = false;     // a written frame has begun and not ended
    bool closed = false;

  protected:
    bool continuePlaying() override {
        if (source() == nullptr) return false;
        auto onClose = [this] {
            closed = true;
            onSourceClosure();
        };
        if (mode_ == Mode::kWritten) {
            source()->writeFramesTo(*this, capacity_, onClose);
            return true;
        }
        source()->getNextFrame(
            buffer_.data(), static_cast<unsigned>(buffer_.size()),
            [this](unsigned size, unsigned cut, rtsp::PresentationTime time, unsigned) {
                frames.emplace_back(buffer_.begin(), buffer_.begin() + size);
                times.push_back(time);
                marks.push_back(source()->deliveredMarks());
                truncated.push_back(cut);
                continuePlaying();
            },
            onClose);
        return true;
    }

  private:
    void beginFrame(rtsp::PresentationTime time, const rtsp::FrameMarks& m) override {
        open = true;
        frame_.clear();
        time_ = time;
        marks_ = m;
    }
    void appendFrame(const uint8_t* data, size_t size) override {
        frame_.insert(frame_.end(), data, data + size);
    }
    void endFrame(bool marker) override {
        open = false;
        marks_.marker = marker;
        frames.push_back(frame_);
        times.push_back(time_);
        marks.push_back(marks_);
        truncated.push_back(0);
    }
    void abandonFrame() override {
        open = false;
        ++abandoned;
    }

    std::vector<uint8_t> buffer_;
    size_t capacity_;
    Mode mode_;
    std::vector<uint8_t> frame_;
    rtsp::PresentationTime time_;
    rtsp::FrameMarks marks_;
};

}  // namespace rtsp_test
