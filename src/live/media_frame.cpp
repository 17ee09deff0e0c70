/*
 * Fills and grows a frame's byte block, in which the data starts four bytes after the block's
 * beginning. Reset keeps or replaces the block and points data into it; Assign copies into what
 * Reset prepared, while Append grows the block itself and carries the bytes over. Both refuse
 * lengths above kMaxLength before they change anything.
 */
#include "live/media_frame.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rtsp_access {
namespace {

constexpr uint8_t kStartCode[kFrameHeadroom] = {0, 0, 0, 1};
// Leaves space for rounding and headroom: 2147483647 - 8 - 4 = 2147483635, which rounds up to
// 2147483640 and takes 2147483644 bytes with the headroom, still within int32.
constexpr std::size_t kMaxLength = static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) -
                                   kFrameAllocationGranule - kFrameHeadroom;

// 13 becomes 20 / 8 * 8 = 16, and 16 stays 16.
std::size_t Rounded(std::size_t bytes) {
    return (bytes + kFrameAllocationGranule - 1) / kFrameAllocationGranule *
           kFrameAllocationGranule;
}

}  // namespace

std::unique_ptr<MediaFrame> MediaFrame::Create(const uint8_t* first, std::size_t firstLength,
                                               const uint8_t* second, std::size_t secondLength) {
    auto frame = std::make_unique<MediaFrame>();
    if (!frame->Assign(first, firstLength, second, secondLength)) return nullptr;
    return frame;
}

bool MediaFrame::Assign(const uint8_t* first, std::size_t firstLength, const uint8_t* second,
                        std::size_t secondLength) {
    // A null pointer counts as an empty part, whatever length came with it.
    if (first == nullptr) firstLength = 0;
    if (second == nullptr) secondLength = 0;
    if (firstLength > kMaxLength || secondLength > kMaxLength - firstLength) return false;
    const std::size_t total = firstLength + secondLength;
    if (total == 0) return false;
    // Cannot fail, as total is within kMaxLength. It may free the old block, so neither source may
    // point into this frame.
    Reset(total);
    if (firstLength > 0) std::memcpy(data, first, firstLength);
    if (secondLength > 0) std::memcpy(data + firstLength, second, secondLength);
    length = static_cast<int32_t>(total);
    return true;
}

bool MediaFrame::Reset(std::size_t capacity) {
    if (capacity > kMaxLength) return false;
    // A frame without a block gets one even for capacity 0, so data is not null afterwards.
    if (capacity > m_capacity || !m_block) {
        const std::size_t rounded = Rounded(capacity > 0 ? capacity : kFrameAllocationGranule);
        // Not zero-filled: every byte of the data is written before anyone reads it.
        m_block.reset(new uint8_t[kFrameHeadroom + rounded]);
        m_capacity = rounded;
    }
    data = m_block.get() + kFrameHeadroom;
    length = 0;
    videoCode = 0;
    audioCode = 0;
    frameRate = 0;
    kind = 0;
    complete = 0;
    key = false;
    presentationUs = 0;
    return true;
}

void MediaFrame::Truncate(std::size_t newLength) {
    if (newLength < static_cast<std::size_t>(length > 0 ? length : 0))
        length = static_cast<int32_t>(newLength);
}

bool MediaFrame::Append(const uint8_t* bytes, std::size_t size, std::size_t growLimit) {
    const std::size_t used = length > 0 ? static_cast<std::size_t>(length) : 0;
    if (size == 0) return true;
    if (bytes == nullptr || size > kMaxLength - used) return false;
    const std::size_t total = used + size;
    if (total > m_capacity) {
        // Doubling keeps the copies of a growing picture few; a reused frame seldom grows.
        const std::size_t doubled = std::min({kMaxLength, growLimit, m_capacity * 2});
        // With capacity 16, 10 bytes used and 10 added, the new capacity is 32; a growLimit of 18
        // gives max(20, 18), rounded to 24.
        const std::size_t capacity = Rounded(std::max(total, doubled));
        std::unique_ptr<uint8_t[]> block(new uint8_t[kFrameHeadroom + capacity]);
        if (used > 0) std::memcpy(block.get() + kFrameHeadroom, data, used);
        // Frees the old block, so the copy has to come first and bytes must not point into that
        // block.
        m_block = std::move(block);
        m_capacity = capacity;
        data = m_block.get() + kFrameHeadroom;
    }
    std::memcpy(data + used, bytes, size);
    length = static_cast<int32_t>(total);
    return true;
}

uint8_t* MediaFrame::WithStartCode() {
    uint8_t* start = m_block.get();
    if (start == nullptr) return nullptr;
    std::memcpy(start, kStartCode, sizeof kStartCode);
    return start;
}

}  // namespace rtsp_access
