// Pacer: when the next picture of a paced stream is due, from the pictures' times, the speed,
// pause and single steps. Plain state; the owning stream guards it with its mutex.
#pragma once

#include <cstdint>

namespace mirelo {

class Pacer {
  public:
    // ORV_SPEED_* codes; false for an unknown code (the speed stays). The new speed counts from
    // the last picture shown, as if it had been shown at now.
    bool setSpeed(int code, int64_t now);
    void setPaused(bool paused, int64_t now);
    bool paused() const { return paused_; }
    // One more picture while paused.
    void addStep() { ++steps_; }
    // Forget the time base (after a seek or reset): the next picture is shown at once.
    void reset();
    // True when the picture of time pts (ms) may be shown at now; else deadline is when it is
    // due, or -1 when only a step or a resume can release it.
    bool ready(int64_t pts, int64_t now, int64_t& deadline);
    // The picture of time pts was shown at now.
    void shown(int64_t pts, int64_t now);

  private:
    void rebase(int64_t now);

    int num_ = 1;  // speed = num_ / den_
    int den_ = 1;
    bool paused_ = false;
    int steps_ = 0;
    bool hasBase_ = false;
    int64_t baseClock_ = 0;
    int64_t basePts_ = 0;
    bool hasLast_ = false;
    int64_t lastPts_ = 0;
};

}  // namespace mirelo
