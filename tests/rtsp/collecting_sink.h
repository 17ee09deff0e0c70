// A test sink: pulls every frame into a buffer of a chosen capacity and keeps a copy of each.
#pragma once

#include <cstdint>
#include <vector>

#include "rtsp/media_sink.h"

namespace rtsp_test {

class CollectingSink : public rtsp::MediaSink {
  public:
    CollectingSink(rtsp::Environment& env, size_t capacity)
        : rtsp::MediaSink(env), buffer_(capacity) {}

    std::vector<std::vector<uint8_t>> frames;
    std::vector<unsigned> truncated;
    std::vector<rtsp::PresentationTime> times;
    std::vector<rtsp::FrameMarks> marks;
    bool closed = false;

  protected:
    bool continuePlaying() override {
        if (source() == nullptr) return false;
        source()->getNextFrame(
            buffer_.data(), static_cast<unsigned>(buffer_.size()),
            [this](unsigned size, unsigned cut, rtsp::PresentationTime time, unsigned) {
                frames.emplace_back(buffer_.begin(), buffer_.begin() + size);
                times.push_back(time);
                marks.push_back(source()->deliveredMarks());
                truncated.push_back(cut);
                continuePlaying();
            },
            [this] {
                closed = true;
                onSourceClosure();
            });
        return true;
    }

  private:
    std::vector<uint8_t> buffer_;
};

}  // namespace rtsp_test
