// PictureAssembler: joins pictures that arrive split over several frames (the live path hands
// over each slice of a multi-slice picture as a frame of its own) into whole access units, which
// the decoders and the containers need. The first picture waits for the frame after it, which
// shows whether pictures come whole or split: whole ones then pass straight through; split ones
// are collected until the next picture begins (one frame of latency), until pictures come whole
// again for a while. Used by one stream's decode thread.
#pragma once

#include <functional>

#include "player/codec/annexb.h"
#include "player/frame_queue.h"

namespace mirelo {

class PictureAssembler {
  public:
    using Sink = std::function<void(const InputFrame& unit)>;
    // One frame of the stream; sink gets each complete access unit.
    void push(VideoCodec codec, const InputFrame& frame, const Sink& sink);
    // The picture being collected, if any (end of stream).
    void flush(const Sink& sink);
    // A first picture is held until the next frame shows whether it was complete.
    bool waitingForVerdict() const { return mode_ == Mode::Undecided && pendingHasSlice_; }
    // Nothing more came for a while: a first picture still waiting for its verdict goes out now
    // (if the next frame shows it was split, that picture suffers).
    void idle(const Sink& sink);
    // Drops the picture being collected (after a reset of the stream).
    void reset();

    struct FrameShape;

  private:
    void append(const InputFrame& frame, const FrameShape& shape);

    enum class Mode { Undecided, Whole, Split };
    Mode mode_ = Mode::Undecided;
    InputFrame pending_;  // the picture being collected
    bool pendingHasSlice_ = false;
    int pendingFrames_ = 0;  // frames in the picture being collected
    int wholeInARow_ = 0;    // collected pictures of one frame each, in a row
    static constexpr int kWholeToLeaveSplit = 8;
};

}  // namespace mirelo
