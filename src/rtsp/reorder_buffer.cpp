/*
 * Decides for each RTP packet whether to pass it on, hold a copy or drop it, by its distance from
 * expected_, the next number due. Passing a packet on moves expected_ just past it, and drain then
 * lets through the held packets that have become due.
 */
#include "rtsp/reorder_buffer.h"

namespace rtsp {
namespace {

// Signed distance across the 16-bit wrap: seq 2 with 65534 expected gives 4, the reverse gives -4.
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
    for (const Held& h : held_)
        if (h.seq == seq) return false;
    held_.push_back(Held{seq, std::vector<uint8_t>(data, data + size)});
    while (held_.size() > maxHeld_) skipToNearest(out);
    return true;
}

void ReorderBuffer::release(const Output& out) {
    while (!held_.empty()) skipToNearest(out);
}

void ReorderBuffer::drain(const Output& out) {
    bool found = true;
    while (found && !held_.empty()) {
        found = false;
        // held_ is in arrival order, not sorted, so each hit starts a new scan.
        for (size_t i = 0; i < held_.size(); ++i) {
            if (held_[i].seq != expected_) continue;
            Held h = std::move(held_[i]);
            held_.erase(held_.begin() + static_cast<long>(i));
            out(h.bytes.data(), h.bytes.size(), 0);
            ++expected_;
            found = true;
            break;
        }
    }
}

// Needs a non-empty held_. With 10 expected and 13 and 15 held, 13 goes out with 3 lost and 15
// waits for 14.
void ReorderBuffer::skipToNearest(const Output& out) {
    size_t nearest = 0;
    for (size_t i = 1; i < held_.size(); ++i)
        if (Distance(held_[i].seq, expected_) < Distance(held_[nearest].seq, expected_))
            nearest = i;
    Held h = std::move(held_[nearest]);
    held_.erase(held_.begin() + static_cast<long>(nearest));
    int lost = Distance(h.seq, expected_);
    out(h.bytes.data(), h.bytes.size(), lost > 0 ? static_cast<uint32_t>(lost) : 0);
    expected_ = static_cast<uint16_t>(h.seq + 1);
    drain(out);
}

}  // namespace rtsp
