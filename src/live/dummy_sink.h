// DummySink: the sink of one subsession of an OrvRtspClient. The RTP source writes each frame it
// reassembles into it piece by piece, straight from the packets' bytes, with its timing
// (presentation time, RTP timestamp, marker, loss). Video and audio frames go on as they come into
// the client's frame writer (which keeps the bytes: their one copy), or, without one, are put
// together here and handed whole to the client's frame callback. Frames of more than
// kSinkBufferBytes are dropped by the source. Owned by its subsession (MediaSubsession::setSink);
// runs on the client's event-loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "live/frame_writer.h"
#include "rtsp/media_session.h"
#include "rtsp/media_sink.h"

namespace rtsp_access {

constexpr std::size_t kSinkBufferBytes = 2048000;  // largest frame taken; larger ones are dropped

class OrvRtspClient;

class DummySink : public rtsp::MediaSink, private rtsp::FrameWriter {
  public:
    DummySink(rtsp::Environment& env, rtsp::MediaSubsession& subsession, std::string streamId,
              OrvRtspClient& client);
    ~DummySink() override;

    const std::string& StreamId() const { return m_streamId; }

  protected:
    bool continuePlaying() override;

  private:
    void beginFrame(rtsp::PresentationTime time, const rtsp::FrameMarks& marks) override;
    void appendFrame(const uint8_t* data, size_t size) override;
    void endFrame(bool marker) override;
    void abandonFrame() override;

    std::string m_streamId;
    OrvRtspClient& m_client;
    LiveFrameWriter* m_writer;  // the client's; null: whole frames to its callback
    int m_kind;                 // 0 video, 1 audio, -1 any other medium (not delivered)
    int m_payloadType;
    // Without a writer: the frame being put together and its timing.
    std::vector<uint8_t> m_frame;
    FrameTiming m_timing;
    bool m_open = false;
};

}  // namespace rtsp_access
