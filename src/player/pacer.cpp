/*
 * Maps picture times to clock times from a base pair, baseClock_ and basePts_. The owner asks
 * ready and, once it has shown the picture, must call shown, which records the time and uses up a
 * step. Speed changes and resumes move the base to the last picture shown.
 */
#include "player/pacer.h"

#include "mirelo/mirelo.h"
#include "player/limits.h"

namespace mirelo {

bool Pacer::setSpeed(int code, int64_t now) {
    int num = 1;
    int den = 1;
    if (code >= ORV_SPEED_1X && code <= ORV_SPEED_16X) {
        num = 1 << code;
    } else if (code >= ORV_SPEED_1_16 && code <= ORV_SPEED_1_2) {
        // Code 255 gives 1 << 1 = 2, half speed.
        den = 1 << (256 - code);
    } else {
        return false;
    }
    num_ = num;
    den_ = den;
    rebase(now);
    return true;
}

void Pacer::setPaused(bool paused, int64_t now) {
    // Without a new base, the time spent paused would count as played and pictures would rush out.
    if (paused_ && !paused) rebase(now);
    paused_ = paused;
    if (!paused) steps_ = 0;
}

void Pacer::reset() {
    hasBase_ = false;
    hasLast_ = false;
    steps_ = 0;
}

void Pacer::rebase(int64_t now) {
    if (!hasLast_) {
        hasBase_ = false;
        return;
    }
    hasBase_ = true;
    baseClock_ = now;
    basePts_ = lastPts_;
}

bool Pacer::ready(int64_t pts, int64_t now, int64_t& deadline) {
    deadline = -1;
    if (paused_) return steps_ > 0;
    if (!hasBase_) {
        rebase(now);
        if (!hasBase_) return true;  // the first picture: shown at once
    }
    if (hasLast_ && (pts < lastPts_ || pts - lastPts_ > kPaceJumpMs)) {
        // A jump in the pictures' times (a seek or a gap): start a new base with this picture.
        return true;
    }
    int64_t delta = pts - basePts_;
    // With base picture 1000 at clock 5000, picture 1040 is due at 5020 at double speed and at
    // 5080 at half speed.
    int64_t due = baseClock_ + delta * den_ / num_;
    if (now >= due) return true;
    deadline = due;
    return false;
}

void Pacer::shown(int64_t pts, int64_t now) {
    bool jumped = !hasBase_ || (hasLast_ && (pts < lastPts_ || pts - lastPts_ > kPaceJumpMs));
    hasLast_ = true;
    lastPts_ = pts;
    if (jumped) {
        hasBase_ = true;
        baseClock_ = now;
        basePts_ = pts;
    }
    if (paused_ && steps_ > 0) --steps_;
}

}  // namespace mirelo
