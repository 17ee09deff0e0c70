#include "live/media_frame.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rtsp_access {
namespace {

constexpr uint8_t kStartCode[kFrameHeadroom] = {0, 0, 0, 1};

}  // namespace

std::unique_ptr<MediaFrame> MediaFrame::Create(const uint8_t* first, std::size_t firstLength,
                                               const uint8_t* second, std::size_t secondLength) {
    auto frame = std::make_unique<MediaFrame>();
    if (!frame->Assign(first, firstLength, second, secondLength)) return nullptr;
    return frame;
}

bool MediaFrame::Assign(const uint8_t* first, std::size_t firstLength, const uint8_t* second,
                        std::size_t secondLength) {
    constexpr std::size_t kMax = static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) -
                                 kFrameAllocationGranule - kFrameHeadroom;
    if (first == nullptr) firstLength = 0;
    if (second == nullptr) secondLength = 0;
    if (firstLength > kMax || secondLength > kMax - firstLength) return false;
    const std::size_t total = firstLength + secondLength;
    if (total == 0) return false;
    if (total > m_capacity) {
        const std::size_t capacity = (total + kFrameAllocationGranule - 1) /
                                     kFrameAllocationGranule * kFrameAllocationGranule;
        // Not zero-filled: every byte of the data is written below before anyone reads it.
        m_block.reset(new uint8_t[kFrameHeadroom + capacity]);
        m_capacity = capacity;
    }
    data = m_block.get() + kFrameHeadroom;
    if (firstLength > 0) std::memcpy(data, first, firstLength);
    if (secondLength > 0) std::memcpy(data + firstLength, second, secondLength);
    length = static_cast<int32_t>(total);
    videoCode = 0;
    audioCode = 0;
    frameRate = 0;
    kind = 0;
    complete = 0;
    key = false;
    presentationUs = 0;
    return true;
}

bool MediaFrame::Append(const uint8_t* bytes, std::size_t size) {
    constexpr std::size_t kMax = static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) -
                                 kFrameAllocationGranule - kFrameHeadroom;
    const std::size_t used = length > 0 ? static_cast<std::size_t>(length) : 0;
    if (size == 0) return true;
    if (bytes == nullptr || size > kMax - used) return false;
    const std::size_t total = used + size;
    if (total > m_capacity) {
        // Doubling keeps the copies of a growing picture few; a reused frame seldom grows.
        std::size_t capacity = std::max(total, std::min(kMax, m_capacity * 2));
        capacity = (capacity + kFrameAllocationGranule - 1) / kFrameAllocationGranule *
                   kFrameAllocationGranule;
        std::unique_ptr<uint8_t[]> block(new uint8_t[kFrameHeadroom + capacity]);
        if (used > 0) std::memcpy(block.get() + kFrameHeadroom, data, used);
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
