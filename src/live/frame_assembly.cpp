#include "live/frame_assembly.h"

#include <algorithm>
#include <cstring>

#include "live/codec_codes.h"
#include "platform/debug_output.h"
#include "rtsp/nal_units.h"

namespace rtsp_access {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr int kH264Idr = nal::kH264Idr;
constexpr int kH264Sps = nal::kH264Sps;
constexpr int kH265Vps = nal::kH265Vps;

// The room a new frame is made with: the largest frame of its kind so far, but no more than the
// queue keeps for reuse. A larger frame is never kept as a spare, so reserving it ahead saves
// only its growth; and one outsized picture would otherwise make every later frame (up to a
// full queue of them) hold that much memory.
std::size_t Reservation(std::size_t largest) { return std::min(largest, kSpareFrameBytes); }

// A slice that later pictures may refer to: nal_ref_idc above 0 (H.264); in H.265 every type
// but the sub-layer non-reference ones (the even types below 16).
bool ReferencedSlice(bool h265, uint8_t firstByte) {
    if (!h265) return (firstByte & 0x60) != 0;
    const int type = nal::H265Type(firstByte);
    return type >= 16 || (type & 1) != 0;
}

bool KeySlice(bool h265, uint8_t firstByte) {
    if (!h265) return nal::H264Type(firstByte) == kH264Idr;
    const int type = nal::H265Type(firstByte);
    return nal::H265IsIdr(type) || type == nal::kH265Cra;
}

bool Slice(bool h265, uint8_t firstByte) {
    return h265 ? nal::H265IsSlice(nal::H265Type(firstByte))
                : nal::H264IsSlice(nal::H264Type(firstByte));
}

// A slice of a picture that is not a random-access point: pictures that open with one are the
// small ones of a stream.
bool PlainSlice(bool h265, uint8_t firstByte) {
    if (!h265) return Slice(false, firstByte) && nal::H264Type(firstByte) != kH264Idr;
    return nal::H265Type(firstByte) < 16;  // 16 to 23 are the random-access types
}

}  // namespace

void FrameAssembly::FrameCallback(int kind, int payloadType, const uint8_t* data, int length,
                                  void* owner) {
    if (owner == nullptr) return;
    static_cast<FrameAssembly*>(owner)->Input(kind, payloadType, data, length);
}

void FrameAssembly::TimedFrameCallback(int kind, int payloadType, const uint8_t* data, int length,
                                       const FrameTiming* timing, void* owner) {
    if (owner == nullptr) return;
    auto* self = static_cast<FrameAssembly*>(owner);
    if (timing == nullptr) {
        self->Input(kind, payloadType, data, length);
    } else {
        self->Input(kind, payloadType, data, length, *timing);
    }
}

void FrameAssembly::Input(int kind, int payloadType, const uint8_t* data, int length,
                          const FrameTiming& timing) {
    if (length <= 0 || data == nullptr) return;
    BeginFrame(kind, payloadType, timing);
    AppendFrame(kind, data, static_cast<std::size_t>(length));
    EndFrame(kind, timing.marker);
}

bool FrameAssembly::PicturePath(int kind) const {
    const int codec = m_videoCodec.load(std::memory_order_relaxed);
    return kind == kFrameKindVideo && (codec == kVideoCodeH264 || codec == kVideoCodeH265);
}

FrameAssembly::Single& FrameAssembly::SingleOf(int kind) {
    return m_single[kind == kFrameKindVideo ? 0 : kind == kFrameKindAudio ? 1 : 2];
}

void FrameAssembly::BeginFrame(int kind, int payloadType, const FrameTiming& timing) {
    if (kind == kFrameKindVideo) {
        // Whatever of the kind is still open never ends (another source of it took over).
        AbandonPictureUnit();
        AbandonFrame(kind);
    }
    if (PicturePath(kind)) {
        m_unit = PictureUnit();
        m_unit.open = true;
        m_unit.h265 = m_videoCodec.load(std::memory_order_relaxed) == kVideoCodeH265;
        m_unit.payloadType = payloadType;
        m_unit.timing = timing;
        if (timing.lossBefore) NoteLoss(timing.rtpTimestamp);
        if (m_picture && timing.rtpTimestamp != m_pictureTimestamp) FinishPicture();
        return;
    }
    Single& single = SingleOf(kind);
    if (single.frame) m_queue.Recycle(std::move(single.frame));
    single.frame = m_queue.EmptyFrame(Reservation(single.largest));
    single.payloadType = payloadType;
    single.presentationUs = timing.presentationUs;
    single.failed = false;
}

void FrameAssembly::AppendFrame(int kind, const uint8_t* data, std::size_t size) {
    if (data == nullptr || size == 0) return;
    if (kind == kFrameKindVideo && m_unit.open) {
        AppendToPicture(data, size);
        return;
    }
    Single& single = SingleOf(kind);
    if (single.frame && !single.failed && !single.frame->Append(data, size)) single.failed = true;
}

void FrameAssembly::EndFrame(int kind, bool marker) {
    if (kind == kFrameKindVideo && m_unit.open) {
        EndPictureUnit(marker);
        return;
    }
    Single& single = SingleOf(kind);
    std::unique_ptr<MediaFrame> frame = std::move(single.frame);
    if (!frame) return;
    if (single.failed || frame->length <= 0) {
        m_queue.Recycle(std::move(frame));
        return;
    }
    single.largest = std::max(single.largest, static_cast<std::size_t>(frame->length));
    PrepareFrame(*frame, kind, single.payloadType);
    frame->presentationUs = single.presentationUs;
    m_queue.InputDataToQueue(std::move(frame));
}

void FrameAssembly::AbandonFrame(int kind) {
    if (kind == kFrameKindVideo && m_unit.open) {
        AbandonPictureUnit();
        return;
    }
    Single& single = SingleOf(kind);
    if (single.frame) m_queue.Recycle(std::move(single.frame));
}

void FrameAssembly::AppendToPicture(const uint8_t* data, std::size_t size) {
    if (m_unit.bytes == 0) {
        m_unit.firstByte = data[0];
        if (!m_picture) {
            // The frame holds the largest picture of its kind seen so far, so that a spare large
            // enough is taken and a steady stream allocates nothing.
            const bool opensKey = !PlainSlice(m_unit.h265, data[0]);
            m_picture = m_queue.EmptyFrame(Reservation(m_largestPicture[opensKey ? 1 : 0]));
            if (!m_picture) return;
            m_pictureOpensKey = opensKey;
            m_pictureTimestamp = m_unit.timing.rtpTimestamp;
            m_picturePayloadType = m_unit.payloadType;
            m_pictureDamaged = false;
            m_pictureReferenced = true;  // until a slice shows otherwise
            m_pictureSliceSeen = false;
            m_picture->presentationUs = m_unit.timing.presentationUs;
            m_unit.opened = true;
        } else {
            m_unit.rollBackTo = static_cast<std::size_t>(m_picture->length);
            WritePicture(kStartCode, sizeof kStartCode);
        }
    }
    if (!m_picture) return;
    m_unit.bytes += size;
    WritePicture(data, size);
}

void FrameAssembly::WritePicture(const uint8_t* data, std::size_t size) {
    // A damaged picture is dropped at its end: its bytes are not needed.
    if (m_pictureDamaged) return;
    if (size > kMaxPictureBytes - static_cast<std::size_t>(m_picture->length)) {
        TRELVIK_LOG_ERROR("live: a picture of more than %zu bytes is dropped", kMaxPictureBytes);
        m_pictureDamaged = true;
        return;
    }
    if (!m_picture->Append(data, size, kMaxPictureBytes)) m_pictureDamaged = true;
}

void FrameAssembly::AbandonPictureUnit() {
    if (!m_unit.open) return;
    m_unit.open = false;
    if (m_unit.bytes == 0 || !m_picture) return;
    if (m_unit.opened) {
        // The picture held nothing else: as if the unit had never come.
        RecyclePicture(std::move(m_picture));
    } else {
        m_picture->Truncate(m_unit.rollBackTo);
    }
}

void FrameAssembly::EndPictureUnit(bool marker) {
    m_unit.open = false;
    if (m_unit.bytes == 0 || !m_picture) return;
    const bool h265 = m_unit.h265;
    const uint8_t first = m_unit.firstByte;
    if (KeySlice(h265, first)) m_picture->key = true;
    if (!h265 && nal::H264Type(first) == nal::kH264Sei && !m_pictureDamaged) {
        // A recovery point makes the picture one that decoding may start at: encoders with an
        // open GOP or an intra refresh send no IDR after the first.
        const std::size_t at = m_unit.opened ? 0 : m_unit.rollBackTo + sizeof kStartCode;
        const std::size_t length = static_cast<std::size_t>(m_picture->length);
        if (at < length && nal::H264RecoveryFrameCount(m_picture->data + at, length - at) >= 0)
            m_picture->key = true;
    }
    // The slices of one picture agree in nal_ref_idc (H.264) and in their type (H.265).
    if (Slice(h265, first) && !m_pictureSliceSeen) {
        m_pictureSliceSeen = true;
        m_pictureReferenced = ReferencedSlice(h265, first);
    }
    if (marker) FinishPicture();
}

void FrameAssembly::DropPicture() {
    m_unit.open = false;
    for (Single& single : m_single)
        if (single.frame) m_queue.Recycle(std::move(single.frame));
    if (!m_picture) return;
    ++m_picturesDropped;
    m_waitKey = true;
    RecyclePicture(std::move(m_picture));
}

void FrameAssembly::NoteLoss(uint32_t rtpTimestamp) {
    // A picture still open lost units: at its end when the lost packets came after it (its
    // marked packet may be among them), within it when the unit after the gap is its own.
    if (m_picture) m_pictureDamaged = true;
    // Lost whole pictures or the end of one: what comes next may refer to them. A loss inside a
    // picture that nothing refers to costs that picture alone (decided when it ends).
    if (!m_picture || rtpTimestamp != m_pictureTimestamp) m_waitKey = true;
    TRELVIK_LOG_ERROR(
        "live: packets lost; the damaged picture is dropped, and its followers "
        "up to the next key frame when they may refer to it");
}

void FrameAssembly::RecyclePicture(std::unique_ptr<MediaFrame> frame) {
    std::size_t& largest = m_largestPicture[m_pictureOpensKey ? 1 : 0];
    largest = std::max(largest, static_cast<std::size_t>(frame->length));
    m_queue.Recycle(std::move(frame));
}

void FrameAssembly::FinishPicture() {
    std::unique_ptr<MediaFrame> frame = std::move(m_picture);
    if (!frame) return;
    if (m_pictureDamaged && m_pictureReferenced) m_waitKey = true;
    if (m_waitKey && frame->key && !m_pictureDamaged) m_waitKey = false;
    if (m_pictureDamaged || m_waitKey) {
        ++m_picturesDropped;
        RecyclePicture(std::move(frame));
        return;
    }
    std::size_t& largest = m_largestPicture[m_pictureOpensKey ? 1 : 0];
    largest = std::max(largest, static_cast<std::size_t>(frame->length));
    PrepareFrame(*frame, kFrameKindVideo, m_picturePayloadType);
    ++m_picturesDelivered;
    m_queue.InputDataToQueue(std::move(frame));
}

void FrameAssembly::PrepareFrame(MediaFrame& frame, int kind, int payloadType) const {
    frame.kind = static_cast<uint16_t>(kind);
    if (kind == kFrameKindVideo) {
        const int rate = m_frameRate.load(std::memory_order_relaxed);
        frame.videoCode = static_cast<uint16_t>(payloadType);
        frame.frameRate = static_cast<uint16_t>(rate != 0 ? rate : kDefaultFrameRate);
        frame.complete = 1;
    } else if (kind == kFrameKindAudio) {
        frame.audioCode = static_cast<uint16_t>(payloadType);
    }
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
    const int type = nal::H264Type(data[0]);
    const bool big = length >= kMergeBigFrame;
    const std::size_t size = static_cast<std::size_t>(length);
    if (type == kH264Sps && !big && !m_merging) {
        StartMerge(data, size);
    } else if (m_merging && type != kH264Idr && !big) {
        if (m_mergeLength + 4 + size >= kMergeBufferBytes) {
            TRELVIK_LOG_ERROR("h264 Merge buff over:%d, dlen:%d", static_cast<int>(m_mergeLength),
                              length);
            return;
        }
        Append(data, size);
    } else if (m_merging) {
        Emit(kFrameKindVideo, payloadType, data, size, true);
    } else {
        Emit(kFrameKindVideo, payloadType, data, size, false);
    }
}

void FrameAssembly::InputH265(int payloadType, const uint8_t* data, int length) {
    const int type = nal::H265Type(data[0]);
    const bool big = length >= kMergeBigFrame;
    const bool idr = nal::H265IsIdr(type);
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
        m_merging = false;
        m_mergeLength = 0;
    }
    if (!frame) return;
    PrepareFrame(*frame, kind, payloadType);
    m_queue.InputDataToQueue(std::move(frame));
}

}  // namespace rtsp_access
