// One assembled frame on its way from the frame assembly (RTSP event-loop thread) through the
// live handle's CDataQueue to the display worker. The frame owns its bytes; whoever holds the
// unique_ptr owns the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rtsp_access {

constexpr uint16_t kFrameKindVideo = 0;
constexpr uint16_t kFrameKindAudio = 1;
constexpr std::size_t kFrameAllocationGranule = 8;  // data blocks are rounded up to this

struct MediaFrame {
    uint16_t videoCode = 0;           // video: the RTP payload type as the client passes it
    uint16_t audioCode = 0;           // audio: the RTP payload type
    uint16_t frameRate = 0;           // video: the stream's frame rate, 30 when it gave none
    uint16_t kind = 0;                // 0 video, 1 audio; other values are dropped by the display
    uint16_t complete = 0;            // 1 for video frames
    std::unique_ptr<uint8_t[]> data;  // `length` bytes, allocated rounded up to 8
    int32_t length = 0;

    // A frame holding `first` followed by `second` (either may be empty). Null when the total
    // length is 0 or does not fit in int32.
    static std::unique_ptr<MediaFrame> Create(const uint8_t* first, std::size_t firstLength,
                                              const uint8_t* second = nullptr,
                                              std::size_t secondLength = 0);

    // Bytes allocated for the data block.
    std::size_t Capacity() const { return m_capacity; }

  private:
    std::size_t m_capacity = 0;
};

}  // namespace rtsp_access
