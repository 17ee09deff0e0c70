// LiveFrameWriter: where the RTSP client of a live handle writes each frame it receives, piece by
// piece as the packets come, straight from the packets' bytes, so that the writer copies each
// byte once, where it is kept: BeginFrame, AppendFrame for each piece, then EndFrame (the frame is
// whole) or AbandonFrame (a piece of it was lost, or it was too large: nothing of it may be used).
// Frames of one kind never overlap; a video frame and an audio frame may (their packets
// interleave), so every call names its kind. Called on the client's event-loop thread only; the
// writer outlives the clients that write into it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "live/media_frame.h"

namespace rtsp_access {

class LiveFrameWriter {
  public:
    // kind 0 video, 1 audio; the subsession's RTP payload type; the frame's timing (its marker
    // comes with EndFrame).
    virtual void BeginFrame(int kind, int payloadType, const FrameTiming& timing) = 0;
    // The piece's bytes are valid during the call only.
    virtual void AppendFrame(int kind, const uint8_t* data, std::size_t size) = 0;
    // `marker`: the frame ended the packet carrying the RTP marker bit.
    virtual void EndFrame(int kind, bool marker) = 0;
    virtual void AbandonFrame(int kind) = 0;

  protected:
    ~LiveFrameWriter() = default;
};

}  // namespace rtsp_access
