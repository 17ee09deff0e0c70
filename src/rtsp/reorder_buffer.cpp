/*
 * A packet leaves through push itself when it is the expected one, through drain when it continues
 * the sequence without a gap, or through skipToNearest when a gap is given up. expected_ moves
 * past a packet after its output returns, so the output must not call back into the buffer.
 */
#include "rtsp/reorder_buffer.h"

#include <utility>

namespace rtsp {
namespace {

// Signed steps modulo 65536, so the wrap needs no case of its own: seq 2 against expected 65534
// gives 4, the reverse gives -4.
int Distance(uint16_t seq, uint16_t expected) {
    return static_cast<int16_t>(static_cast<uint16_t>(seq - expected));
}

}  // namespace

bool ReorderBuffer::push(uint16_t seq, uint8_t* data, size_t size, const Output& out) {
    if (!started_) {
        started_ = true;
        expected_ = seq;
    }
    int d = Distance(seq, expected_);
    if (d < -kMaxSequenceJump || d > kMaxSequenceJump) {
        // The sender restarted its numbering: what is held comes first, then the new sequence.
        release(out);
        expected_ = seq;
        d = 0;
    }
    if (d < 0) return false;
    if (d == 0) {
        out(data, size, 0);
        ++expected_;
        drain(out);
        return true;
    }
    for (size_t i = 0; i < held_; ++i)
        if (slots_[i].seq == seq) return false;
    if (held_ == slots_.size()) slots_.emplace_back();
    Slot& slot = slots_[held_++];
    slot.seq = seq;
    slot.bytes.assign(data, data + size);
    while (held_ > maxHeld_) skipToNearest(out);
    return true;
}

void ReorderBuffer::release(const Output& out) {
    while (held_ > 0) skipToNearest(out);
}

void ReorderBuffer::processSlot(size_t i, uint32_t lostBefore, const Output& out) {
    // The slot moves to the free end; its bytes stay put until the next packet is held, which
    // cannot happen while `out` runs.
    --held_;
    if (i != held_) std::swap(slots_[i], slots_[held_]);
    Slot& slot = slots_[held_];
    out(slot.bytes.data(), slot.bytes.size(), lostBefore);
}

void ReorderBuffer::drain(const Output& out) {
    bool found = true;
    while (found && held_ > 0) {
        found = false;
        for (size_t i = 0; i < held_; ++i) {
            // processSlot reorders the slots, so the scan starts over after a hit.
            if (slots_[i].seq != expected_) continue;
            processSlot(i, 0, out);
            ++expected_;
            found = true;
            break;
        }
    }
}

void ReorderBuffer::skipToNearest(const Output& out) {
    size_t nearest = 0;
    for (size_t i = 1; i < held_; ++i)
        if (Distance(slots_[i].seq, expected_) < Distance(slots_[nearest].seq, expected_))
            nearest = i;
    // Read before processSlot, whose swap may put another packet at this index.
    const uint16_t seq = slots_[nearest].seq;
    // With 10 expected and 13 the nearest held, 10, 11 and 12 count as lost.
    int lost = Distance(seq, expected_);
    processSlot(nearest, lost > 0 ? static_cast<uint32_t>(lost) : 0, out);
    expected_ = static_cast<uint16_t>(seq + 1);
    drain(out);
}

}  // namespace rtsp
