/*
 * Turns presentation times into decode times for a muxer. start must run before next, since it
 * sets the depth, step and shift that next applies. next keeps times not yet handed out in a
 * min-heap and takes the smallest.
 */
#include "player/output/decode_timeline.h"

#include <algorithm>

namespace mirelo {

void DecodeTimeline::start(const std::vector<int64_t>& firstPts, int64_t fallbackStep) {
    started_ = true;
    std::vector<int64_t> sorted = firstPts;
    std::sort(sorted.begin(), sorted.end());
    // Depth: how far a picture's place in decode order runs ahead of its place in presentation
    // order.
    depth_ = 0;
    // PTS 0, 120, 40, 80 have ranks 0, 3, 1, 2, so the depth is 1; with step 40 the shift is 40.
    // next then gives DTS 0, 40, 80, 120 with PTS 40, 160, 80, 120.
    for (size_t i = 0; i < firstPts.size(); ++i) {
        const auto rank =
            std::lower_bound(sorted.begin(), sorted.end(), firstPts[i]) - sorted.begin();
        depth_ = std::max(depth_, static_cast<int>(static_cast<int64_t>(i) - rank));
    }
    step_ = 0;
    for (size_t i = 1; i < sorted.size(); ++i) {
        const int64_t gap = sorted[i] - sorted[i - 1];
        if (gap > 0 && (step_ == 0 || gap < step_)) step_ = gap;
    }
    if (step_ == 0) step_ = std::max<int64_t>(1, fallbackStep);
    firstPts_ = sorted.empty() ? 0 : sorted.front();
    shift_ = depth_ * step_ - firstPts_;
    count_ = 0;
    lastDts_ = 0;
    waiting_ = {};
}

DecodeTimeline::Times DecodeTimeline::next(int64_t pts) {
    waiting_.push(pts);
    int64_t dts;
    if (count_ < depth_) {
        dts = firstPts_ - (depth_ - count_) * step_;
    } else {
        dts = waiting_.top();
        waiting_.pop();
    }
    dts += shift_;
    int64_t shifted = pts + shift_;
    if (count_ > 0 && dts <= lastDts_) dts = lastDts_ + 1;
    if (shifted < dts) shifted = dts;
    lastDts_ = dts;
    ++count_;
    return Times{shifted, dts};
}

}  // namespace mirelo
