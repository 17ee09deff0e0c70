// Puts RTP packets back in sequence order. A packet with the expected sequence number passes at
// once; one ahead of it is held (copied into a slot whose buffer is kept for the next packets
// held, so holding allocates only while the slots grow) until the missing ones arrive, until more
// than the buffer's limit is held (kMaxHeldPackets by default; 0 for a transport that cannot
// reorder, where a gap is a loss at once), or until release() is called (the source's hold timer);
// then the missing packets count as lost. Late and duplicate packets are dropped. A jump of more
// than kMaxSequenceJump restarts the sequence (a sender that restarted). Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "rtsp/limits.h"

namespace rtsp {

class ReorderBuffer {
  public:
    explicit ReorderBuffer(size_t maxHeld = kMaxHeldPackets) : maxHeld_(maxHeld) {}

    // A packet to process in order: its bytes, and how many packets were lost just before it.
    using Output = std::function<void(uint8_t* data, size_t size, uint32_t lostBefore)>;

    // Offers one packet with its sequence number. Calls `out` for it and for each held packet
    // that it lets through, in order. False when the packet was dropped as late or duplicate.
    bool push(uint16_t seq, uint8_t* data, size_t size, const Output& out);
    // Gives up waiting: processes every held packet in order, counting the gaps as lost.
    void release(const Output& out);
    size_t held() const { return held_; }
    bool started() const { return started_; }
    uint16_t expected() const { return expected_; }

  private:
    struct Slot {
        uint16_t seq = 0;
        std::vector<uint8_t> bytes;
    };
    void drain(const Output& out);
    // Processes the nearest held packet, counting what lies before it as lost.
    void skipToNearest(const Output& out);
    // Takes the packet of slot `i` out of the held ones and processes it.
    void processSlot(size_t i, uint32_t lostBefore, const Output& out);

    size_t maxHeld_;
    bool started_ = false;
    uint16_t expected_ = 0;
    // The first held_ slots hold packets (in no order); the rest are free, kept for their buffers.
    std::vector<Slot> slots_;
    size_t held_ = 0;
};

}  // namespace rtsp
