#include "player/picture_assembler.h"

#include "player/limits.h"

namespace mirelo {

struct PictureAssembler::FrameShape {
    bool firstSlice = false;  // holds the first slice of a picture
    bool slice = false;       // holds any slice
    bool opener = false;      // holds a unit that only begins an access unit (AUD, sets, SEI)
};

namespace {

PictureAssembler::FrameShape shapeOf(VideoCodec codec, const std::vector<uint8_t>& bytes) {
    PictureAssembler::FrameShape shape;
    for (const NalUnit& nal : splitNalUnits(bytes.data(), bytes.size())) {
        const int t = nalType(codec, nal);
        if (codec == VideoCodec::H264) {
            if (t >= 1 && t <= 5) {
                shape.slice = true;
                // first_mb_in_slice is 0 exactly when the first bit after the header is 1.
                if (nal.size > 1 && (nal.data[1] & 0x80)) shape.firstSlice = true;
            } else if (t >= 6 && t <= 9) {
                shape.opener = true;
            }
        } else if (codec == VideoCodec::H265) {
            if (t >= 0 && t <= 31) {
                shape.slice = true;
                if (nal.size > 2 && (nal.data[2] & 0x80)) shape.firstSlice = true;  // first segment
            } else if ((t >= 32 && t <= 35) || t == 39) {
                shape.opener = true;
            }
        }
    }
    return shape;
}

}  // namespace

void PictureAssembler::push(VideoCodec codec, const InputFrame& frame, const Sink& sink) {
    const FrameShape shape = shapeOf(codec, frame.bytes);
    const bool continues = shape.slice && !shape.firstSlice && !shape.opener;
    if (mode_ == Mode::Undecided) {
        // The first picture waits for the next frame, which tells whether pictures are split.
        if (pendingHasSlice_) {
            if (continues) {
                mode_ = Mode::Split;
                append(frame, shape);
                return;
            }
            mode_ = Mode::Whole;
            flush(sink);
        } else if (continues) {
            // Continues a picture that already went out (idle) or whose start never came.
            mode_ = Mode::Split;
            reset();
            return;
        } else {
            append(frame, shape);
            return;
        }
    }
    if (mode_ == Mode::Whole) {
        if (!continues) {
            sink(frame);
            return;
        }
        // A frame that continues a picture: from now on pictures are collected. The picture
        // this slice belongs to went out incomplete; its remaining slices are dropped below.
        mode_ = Mode::Split;
        reset();
    }
    const bool begins = shape.firstSlice || shape.opener;
    if (pending_.bytes.size() + frame.bytes.size() > static_cast<size_t>(kMaxFrameBytes)) {
        // A picture that never ends (no next picture begins): give out what there is.
        flush(sink);
        if (!begins) return;
    }
    if (begins && pendingHasSlice_) {
        // Pictures that come whole again for a while (the split was a glitch): pass them through.
        wholeInARow_ = pendingFrames_ == 1 ? wholeInARow_ + 1 : 0;
        flush(sink);
        if (wholeInARow_ >= kWholeToLeaveSplit && shape.firstSlice) {
            mode_ = Mode::Whole;
            wholeInARow_ = 0;
            sink(frame);
            return;
        }
    }
    if (pending_.bytes.empty() && !begins) return;  // the rest of a picture whose start was lost
    append(frame, shape);
}

void PictureAssembler::append(const InputFrame& frame, const FrameShape& shape) {
    if (pending_.bytes.empty()) {
        pending_.info = frame.info;
        pendingFrames_ = 0;
    }
    ++pendingFrames_;
    appendWithStartCode(pending_.bytes, frame.bytes.data(), frame.bytes.size());
    if (shape.slice) pendingHasSlice_ = true;
}

void PictureAssembler::flush(const Sink& sink) {
    if (!pending_.bytes.empty()) sink(pending_);
    pending_.bytes.clear();
    pendingHasSlice_ = false;
}

void PictureAssembler::idle(const Sink& sink) {
    if (mode_ == Mode::Undecided && pendingHasSlice_) flush(sink);
}

void PictureAssembler::reset() {
    pending_.bytes.clear();
    pendingHasSlice_ = false;
}

}  // namespace mirelo
