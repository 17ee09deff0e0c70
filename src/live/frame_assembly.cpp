/*
 * Turns deliveries into queue frames, either one to one or with small parameter sets held back and
 * put in front of the unit that ends the merge. Input picks the path by codec; the two codec paths
 * differ in how they read the unit type and in which types open or close a merge. StartMerge and
 * Append fill the shared merge buffer, and Emit is the one exit to the queue and the place where a
 * merge ends.
 */
#include "live/frame_assembly.h"

#include <cstring>

#include "live/codec_codes.h"
#include "platform/debug_output.h"

namespace rtsp_access {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr int kH264Idr = 5;
constexpr int kH264Sps = 7;
constexpr int kH265IdrWRadl = 19;
constexpr int kH265IdrNLp = 20;
constexpr int kH265Vps = 32;

}  // namespace

void FrameAssembly::FrameCallback(int kind, int payloadType, const uint8_t* data, int length,
                                  void* owner) {
    if (owner == nullptr) return;
    static_cast<FrameAssembly*>(owner)->Input(kind, payloadType, data, length);
}

void FrameAssembly::Input(int kind, int payloadType, const uint8_t* data, int length) {
    if (length <= 0 || data == nullptr) return;
    // Read once, so that the choices below agree even if the owner changes the codec meanwhile.
    const int codec = m_videoCodec.load(std::memory_order_relaxed);
    if (kind != kFrameKindVideo || (codec != kVideoCodeH264 && codec != kVideoCodeH265)) {
        // An audio frame between SPS and IDR goes out alone and leaves the open merge as it is.
        Emit(kind, payloadType, data, static_cast<std::size_t>(length), false);
    } else if (codec == kVideoCodeH264) {
        InputH264(payloadType, data, length);
    } else {
        InputH265(payloadType, data, length);
    }
}

void FrameAssembly::InputH264(int payloadType, const uint8_t* data, int length) {
    // The low five bits are the type: 0x67 gives 7 (SPS), 0x65 gives 5 (IDR).
    const int type = data[0] & 0x1F;
    const bool big = length >= kMergeBigFrame;
    const std::size_t size = static_cast<std::size_t>(length);
    if (type == kH264Sps && !big && !m_merging) {
        StartMerge(data, size);
    } else if (m_merging && type != kH264Idr && !big) {
        // The 4 is the start code that Append adds, so the fill stays at 4095 or less. An SPS of
        // 30 bytes leaves 34; a PPS of 8 then makes 46.
        if (m_mergeLength + 4 + size >= kMergeBufferBytes) {
            TRELVIK_LOG_ERROR("h264 Merge buff over:%d, dlen:%d", static_cast<int>(m_mergeLength),
                              length);
            // The unit that does not fit is dropped; the merge stays open with what it holds.
            return;
        }
        Append(data, size);
    } else if (m_merging) {
        // Either an IDR or any unit of 1000 bytes or more closes the merge.
        Emit(kFrameKindVideo, payloadType, data, size, true);
    } else {
        Emit(kFrameKindVideo, payloadType, data, size, false);
    }
}

void FrameAssembly::InputH265(int payloadType, const uint8_t* data, int length) {
    // The type is the six bits above the lowest: 0x40 gives 32 (VPS), 0x26 gives 19 (IDR).
    const int type = (data[0] >> 1) & 0x3F;
    const bool big = length >= kMergeBigFrame;
    const bool idr = type == kH265IdrWRadl || type == kH265IdrNLp;
    const std::size_t size = static_cast<std::size_t>(length);
    if (type == kH265Vps && !big && !m_merging) {
        StartMerge(data, size);
    } else if (m_merging && !idr && !big) {
        if (m_mergeLength + 4 + size > kMergeBufferBytes - 1) {
            TRELVIK_LOG_ERROR("h265 Merge buff over:%d, dlen:%d", static_cast<int>(m_mergeLength),
                              length);
            return;
        }
        TRELVIK_LOG_INFO("Merge buff len:%d, type:%d", length, type);
        Append(data, size);
    } else if (m_merging) {
        Emit(kFrameKindVideo, payloadType, data, size, true);
    } else {
        Emit(kFrameKindVideo, payloadType, data, size, false);
    }
}

void FrameAssembly::StartMerge(const uint8_t* data, std::size_t length) {
    // Needs no room check: only units below 1000 bytes start a merge.
    m_mergeLength = 0;
    m_merging = true;
    Append(data, length);
}

void FrameAssembly::Append(const uint8_t* data, std::size_t length) {
    // Callers keep m_mergeLength + length + 4 below the buffer size.
    std::memcpy(m_mergeBuffer.data() + m_mergeLength, data, length);
    m_mergeLength += length;
    std::memcpy(m_mergeBuffer.data() + m_mergeLength, kStartCode, sizeof kStartCode);
    m_mergeLength += sizeof kStartCode;
}

void FrameAssembly::Emit(int kind, int payloadType, const uint8_t* data, std::size_t length,
                         bool withMerge) {
    // The one copy of the bytes on the live path: into a frame of the queue's, which the
    // display hands over in place.
    std::unique_ptr<MediaFrame> frame =
        withMerge ? m_queue.NewFrame(m_mergeBuffer.data(), m_mergeLength, data, length)
                  : m_queue.NewFrame(data, length);
    if (withMerge) {
        // Cleared even when no frame was made, so that old parameter sets never precede a later
        // key frame.
        m_merging = false;
        m_mergeLength = 0;
    }
    if (!frame) return;
    frame->kind = static_cast<uint16_t>(kind);
    if (kind == kFrameKindVideo) {
        const int rate = m_frameRate.load(std::memory_order_relaxed);
        frame->videoCode = static_cast<uint16_t>(payloadType);
        frame->frameRate = static_cast<uint16_t>(rate != 0 ? rate : kDefaultFrameRate);
        frame->complete = 1;
    } else if (kind == kFrameKindAudio) {
        frame->audioCode = static_cast<uint16_t>(payloadType);
    }
    m_queue.InputDataToQueue(std::move(frame));
}

}  // namespace rtsp_access
