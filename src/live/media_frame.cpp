#include "live/media_frame.h"

#include <cstring>
#include <limits>

namespace rtsp_access {

std::unique_ptr<MediaFrame> MediaFrame::Create(const uint8_t* first, std::size_t firstLength,
                                               const uint8_t* second, std::size_t secondLength) {
    constexpr std::size_t kMax =
        static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) - kFrameAllocationGranule;
    if (first == nullptr) firstLength = 0;
    if (second == nullptr) secondLength = 0;
    if (firstLength > kMax || secondLength > kMax - firstLength) return nullptr;
    const std::size_t total = firstLength + secondLength;
    if (total == 0) return nullptr;
    auto frame = std::make_unique<MediaFrame>();
    frame->m_capacity =
        (total + kFrameAllocationGranule - 1) / kFrameAllocationGranule * kFrameAllocationGranule;
    frame->data = std::make_unique<uint8_t[]>(frame->m_capacity);
    if (firstLength > 0) std::memcpy(frame->data.get(), first, firstLength);
    if (secondLength > 0) std::memcpy(frame->data.get() + firstLength, second, secondLength);
    frame->length = static_cast<int32_t>(total);
    return frame;
}

}  // namespace rtsp_access
