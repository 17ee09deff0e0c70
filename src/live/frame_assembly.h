// Frame assembly of the live path: turns every frame that the RTSP client delivers (H.264/H.265
// NAL units without start codes, audio frames) into a MediaFrame for the live handle's queue.
//
// Deliveries with timing (the RTP stack's, written piece by piece as a LiveFrameWriter, or whole):
// the NAL units of one picture are joined into one frame, "AUD 00 00 00 01 SPS 00 00 00 01 PPS
// 00 00 00 01 SEI 00 00 00 01 slice 00 00 00 01 slice" (no start code before the first unit),
// written straight into a frame of the queue's: the one copy of the bytes after the socket read.
// The frame is a spare of the queue's with room for the largest picture seen so far (of pictures
// that open with a key frame's units, or of those that open with another slice), so that a steady
// stream allocates nothing. A unit abandoned half-way is taken out again. A picture ends with the
// unit of a packet that carries the marker bit, or when a unit of another RTP timestamp comes; one
// larger than kMaxPictureBytes is dropped as damaged.
// The frame carries the picture's presentation time and whether decoding may start at it
// (`key`): it holds an IDR or CRA slice, or (H.264) an SEI with a recovery point, which open-GOP
// and intra-refresh encoders send instead of later IDRs.
// After lost packets the damaged picture is dropped, and so is every picture after it up to the
// next key frame, unless the damaged one was a picture nothing refers to; one log line per gap.
// Audio frames go on at once with their own presentation time.
//
// Deliveries without timing: the parameter sets that precede a key frame are joined with that key
// frame into one access unit, "SPS 00 00 00 01 PPS 00 00 00 01 IDR"; every other unit is a frame.
//
// Owned by the live handle and kept across reconnections (a merge begun before one ends with the
// next key frame; a picture begun before one is dropped by the handle). Input runs on the
// event-loop thread of the handle's current client only (its stop, which closes the sinks and so
// abandons a frame half written, runs there too); the merge state has no lock. The codec code and
// frame rate are set by the live handle.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "live/data_queue.h"
#include "live/frame_writer.h"

namespace rtsp_access {

constexpr std::size_t kMergeBufferBytes = 4096;
constexpr std::size_t kMaxPictureBytes = 16u << 20;  // larger pictures are dropped
constexpr int kMergeBigFrame = 1000;   // NAL units this long never start a merge and end one
constexpr int kDefaultFrameRate = 30;  // frame rate of video frames when the stream gave none

class FrameAssembly final : public LiveFrameWriter {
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
    // The same with the unit's timing: pictures are joined (see above).
    void Input(int kind, int payloadType, const uint8_t* data, int length,
               const FrameTiming& timing);

    // The timed deliveries piece by piece (LiveFrameWriter).
    void BeginFrame(int kind, int payloadType, const FrameTiming& timing) override;
    void AppendFrame(int kind, const uint8_t* data, std::size_t size) override;
    void EndFrame(int kind, bool marker) override;
    void AbandonFrame(int kind) override;

    // The frame callbacks of the RTSP client (without, with timing; a null timing is none) when
    // the owner given to it is this FrameAssembly.
    static void FrameCallback(int kind, int payloadType, const uint8_t* data, int length,
                              void* owner);
    static void TimedFrameCallback(int kind, int payloadType, const uint8_t* data, int length,
                                   const FrameTiming* timing, void* owner);

    // Drops a picture being joined (a new connection begins: the rest of it never comes), and
    // what follows it up to the next key frame; frames half written go too. Not while a client
    // delivers.
    void DropPicture();

    // Pictures handed on and dropped by the timed path since the start.
    uint64_t PicturesDelivered() const { return m_picturesDelivered; }
    uint64_t PicturesDropped() const { return m_picturesDropped; }
    bool WaitingForKeyFrame() const { return m_waitKey; }

    bool Merging() const { return m_merging; }
    std::size_t MergeLength() const { return m_mergeLength; }

  private:
    void Emit(int kind, int payloadType, const uint8_t* data, std::size_t length, bool withMerge);
    void StartMerge(const uint8_t* data, std::size_t length);
    void Append(const uint8_t* data, std::size_t length);
    void InputH264(int payloadType, const uint8_t* data, int length);
    void InputH265(int payloadType, const uint8_t* data, int length);
    // A timed frame of any kind but a joined picture's unit, being written.
    struct Single {
        std::unique_ptr<MediaFrame> frame;  // null when none is being written
        int payloadType = 0;
        int64_t presentationUs = 0;
        bool failed = false;      // a piece did not fit: dropped at its end
        std::size_t largest = 0;  // the largest frame of this kind so far, for the spare's size
    };
    // The picture unit being written.
    struct PictureUnit {
        bool open = false;
        bool h265 = false;
        int payloadType = 0;
        FrameTiming timing;
        std::size_t bytes = 0;       // of the unit so far
        uint8_t firstByte = 0;       // its NAL header's first byte, once it has bytes
        bool opened = false;         // it began the picture
        std::size_t rollBackTo = 0;  // the picture's length before it (its start code)
    };
    bool PicturePath(int kind) const;
    Single& SingleOf(int kind);
    void AppendToPicture(const uint8_t* data, std::size_t size);
    // Copies bytes onto the picture unless it is damaged already; a picture that would grow
    // past kMaxPictureBytes is damaged.
    void WritePicture(const uint8_t* data, std::size_t size);
    // The unit written so far is taken out of its picture (the picture goes when it opened it).
    void AbandonPictureUnit();
    void EndPictureUnit(bool marker);
    void NoteLoss(uint32_t rtpTimestamp);
    // Hands the picture being joined on (or drops it: damaged, or waiting for a key frame).
    void FinishPicture();
    // Gives the picture's frame back to the queue's spares, noting its size.
    void RecyclePicture(std::unique_ptr<MediaFrame> frame);
    void PrepareFrame(MediaFrame& frame, int kind, int payloadType) const;

    CDataQueue& m_queue;
    std::atomic<int> m_videoCodec{0};
    std::atomic<int> m_frameRate{0};
    std::array<uint8_t, kMergeBufferBytes> m_mergeBuffer{};
    std::size_t m_mergeLength = 0;
    bool m_merging = false;

    // The timed path's picture being joined (null between pictures) and what is known of it.
    std::unique_ptr<MediaFrame> m_picture;
    uint32_t m_pictureTimestamp = 0;
    int m_picturePayloadType = 0;
    bool m_pictureDamaged = false;     // a packet of it was lost
    bool m_pictureReferenced = false;  // later pictures may refer to it (true until a slice)
    bool m_pictureSliceSeen = false;
    bool m_waitKey = false;          // pictures are dropped until the next key frame
    bool m_pictureOpensKey = false;  // its first unit is not a plain slice (a key frame's, likely)
    PictureUnit m_unit;
    // The largest pictures so far: [0] of those opening with a plain slice, [1] of the others.
    std::size_t m_largestPicture[2] = {0, 0};
    Single m_single[3];  // video of other codecs, audio, any other kind
    uint64_t m_picturesDelivered = 0;
    uint64_t m_picturesDropped = 0;
};

}  // namespace rtsp_access
