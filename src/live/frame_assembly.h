// Frame assembly of the live path: turns every frame that the RTSP client delivers (H.264/H.265
// NAL units without start codes, audio frames) into a MediaFrame for the live handle's queue,
// joining the parameter sets that precede a key frame with that key frame into one access unit:
// "SPS 00 00 00 01 PPS 00 00 00 01 IDR" (no start code before the first NAL unit).
//
// Owned by the live handle and kept across reconnections (a merge begun before one ends with the
// next key frame). Input runs on the event-loop thread of the handle's current client only; the
// merge state has no lock. The codec code and frame rate are set by the live handle.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "live/data_queue.h"

namespace rtsp_access {

constexpr std::size_t kMergeBufferBytes = 4096;
constexpr int kMergeBigFrame = 1000;   // NAL units this long never start a merge and end one
constexpr int kDefaultFrameRate = 30;  // frame rate of video frames when the stream gave none

class FrameAssembly {
  public:
    explicit FrameAssembly(CDataQueue& queue) : m_queue(queue) {}
    FrameAssembly(const FrameAssembly&) = delete;
    FrameAssembly& operator=(const FrameAssembly&) = delete;

    // 96: H.264 merging, 150: H.265 merging, anything else: every frame alone.
    void SetVideoCodec(int code) { m_videoCodec.store(code, std::memory_order_relaxed); }
    // The stream's frame rate for video frames (0: 30 is used).
    void SetFrameRate(int rate) { m_frameRate.store(rate, std::memory_order_relaxed); }

    // One delivery of the client: kind 0 video, 1 audio; the subsession's RTP payload type.
    // Calls with length 0 or less are ignored.
    void Input(int kind, int payloadType, const uint8_t* data, int length);

    // The RTSP client's frame callback when the owner given to it is this FrameAssembly.
    static void FrameCallback(int kind, int payloadType, const uint8_t* data, int length,
                              void* owner);

    bool Merging() const { return m_merging; }
    std::size_t MergeLength() const { return m_mergeLength; }

  private:
    void Emit(int kind, int payloadType, const uint8_t* data, std::size_t length, bool withMerge);
    void StartMerge(const uint8_t* data, std::size_t length);
    void Append(const uint8_t* data, std::size_t length);
    void InputH264(int payloadType, const uint8_t* data, int length);
    void InputH265(int payloadType, const uint8_t* data, int length);

    CDataQueue& m_queue;
    std::atomic<int> m_videoCodec{0};
    std::atomic<int> m_frameRate{0};
    std::array<uint8_t, kMergeBufferBytes> m_mergeBuffer{};
    std::size_t m_mergeLength = 0;
    bool m_merging = false;
};

}  // namespace rtsp_access
