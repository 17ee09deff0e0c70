// DecodeTimeline: decode times (DTS) for the pictures of a recording, which arrive in decode order
// with their presentation times (PTS). With B-frames the PTS go back and forth; a muxer needs a DTS
// that rises with every picture and never passes the picture's PTS. The reorder depth d is learnt
// from the first pictures: picture n then gets as DTS the (n - d)-th smallest PTS seen (the first d
// pictures get times just before the first PTS), and everything is shifted so that the first DTS
// is 0 and no time is negative. A stream that later reorders deeper than it showed keeps valid
// times (the DTS is nudged up, the PTS never below it). One recording's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace mirelo {

class DecodeTimeline {
  public:
    // The PTS of the first pictures in decode order (at least one), and the step to use when they
    // show none (the frame duration); in the caller's time base.
    void start(const std::vector<int64_t>& firstPts, int64_t fallbackStep);
    bool started() const { return started_; }
    // What every time is moved by (the same for the other tracks of the file).
    int64_t shift() const { return shift_; }
    int depth() const { return depth_; }

    struct Times {
        int64_t pts;
        int64_t dts;
    };
    // The next picture in decode order, shifted.
    Times next(int64_t pts);

  private:
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<int64_t>> waiting_;
    bool started_ = false;
    int depth_ = 0;
    int64_t step_ = 1;
    int64_t firstPts_ = 0;
    int64_t shift_ = 0;
    int64_t count_ = 0;
    int64_t lastDts_ = 0;
};

}  // namespace mirelo
