// One assembled frame on its way from the frame assembly (RTSP event-loop thread) through the
// live handle's CDataQueue to the display worker. The frame owns its bytes; whoever holds the
// unique_ptr owns the frame. Its block keeps a few bytes of room before the data, so that the
// display can put a start code in front of a video frame and hand both over without a copy.
// Frames are reused: the queue keeps a few that were handed over and refills them, and the frame
// assembly writes the packets' bytes straight into one (Reset, Append, Truncate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rtsp_access {

constexpr uint16_t kFrameKindVideo = 0;
constexpr uint16_t kFrameKindAudio = 1;
constexpr std::size_t kFrameAllocationGranule = 8;  // data blocks are rounded up to this
constexpr std::size_t kFrameHeadroom = 4;           // room before the data for a start code

// The timing the RTP stack gives with each delivered unit, for the frame assembly.
struct FrameTiming {
    // Wall-clock microseconds since 1970: the RTCP sender report's time plus the RTP distance
    // from it where the sender sent one, else the first packet's arrival plus the distance.
    int64_t presentationUs = 0;
    uint32_t rtpTimestamp = 0;
    bool marker = false;      // the unit ended the packet carrying the RTP marker bit
    bool lossBefore = false;  // packets or units were lost between the unit before and this one
};

struct MediaFrame {
    uint16_t videoCode = 0;      // video: the RTP payload type as the client passes it
    uint16_t audioCode = 0;      // audio: the RTP payload type
    uint16_t frameRate = 0;      // video: the stream's frame rate, 30 when it gave none
    uint16_t kind = 0;           // 0 video, 1 audio; other values are dropped by the display
    uint16_t complete = 0;       // 1 for video frames
    bool key = false;            // video: a random-access point (IDR, CRA, H.264 recovery point)
    int64_t presentationUs = 0;  // the picture's or audio frame's FrameTiming time; 0 unknown
    uint8_t* data = nullptr;     // `length` bytes in the frame's own block
    int32_t length = 0;

    MediaFrame() = default;
    MediaFrame(const MediaFrame&) = delete;
    MediaFrame& operator=(const MediaFrame&) = delete;

    // A frame holding `first` followed by `second` (either may be empty). Null when the total
    // length is 0 or does not fit in int32.
    static std::unique_ptr<MediaFrame> Create(const uint8_t* first, std::size_t firstLength,
                                              const uint8_t* second = nullptr,
                                              std::size_t secondLength = 0);

    // Makes this frame hold `first` followed by `second`, keeping its block when that is large
    // enough; every field but the data is reset. False (the frame unchanged) on the same
    // lengths that Create refuses.
    bool Assign(const uint8_t* first, std::size_t firstLength, const uint8_t* second = nullptr,
                std::size_t secondLength = 0);

    // Makes this frame empty (length 0, every field reset) with room for at least `capacity`
    // bytes, keeping its block when it is large enough (a new block is not filled, and nothing
    // is copied into it). False, the frame unchanged, when `capacity` would not fit in int32.
    bool Reset(std::size_t capacity);

    // Cuts the data to its first `length` bytes (a longer length changes nothing).
    void Truncate(std::size_t length);

    // The data with the four bytes 00 00 00 01 written just before it (length + 4 bytes).
    uint8_t* WithStartCode();

    // Adds `size` bytes after the data, growing the block (keeping the data) when it is too
    // small: to twice its size, but no larger than `growLimit` unless the data needs more.
    // False, the frame unchanged, when the length would not fit in int32.
    bool Append(const uint8_t* bytes, std::size_t size,
                std::size_t growLimit = static_cast<std::size_t>(-1));

    // Bytes the data block can hold (a multiple of 8).
    std::size_t Capacity() const { return m_capacity; }

  private:
    std::unique_ptr<uint8_t[]> m_block;  // kFrameHeadroom bytes, then the data
    std::size_t m_capacity = 0;
};

}  // namespace rtsp_access
