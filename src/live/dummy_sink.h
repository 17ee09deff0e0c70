// DummySink: the sink of one subsession of an OrvRtspClient. It pulls each frame the RTP source
// reassembled into its own receive buffer and hands it to the client with its timing (presentation
// time, RTP timestamp, marker, loss), which passes video and audio frames to the frame callback.
// Owned by its subsession (MediaSubsession::setSink); runs on the client's event-loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rtsp/media_session.h"
#include "rtsp/media_sink.h"

namespace rtsp_access {

constexpr std::size_t kSinkBufferBytes = 2048000;  // largest frame taken; larger ones are dropped

class OrvRtspClient;

class DummySink : public rtsp::MediaSink {
  public:
    DummySink(rtsp::Environment& env, rtsp::MediaSubsession& subsession, std::string streamId,
              OrvRtspClient& client);
    ~DummySink() override;

    const std::string& StreamId() const { return m_streamId; }

  protected:
    bool continuePlaying() override;

  private:
    void AfterGettingFrame(unsigned frameSize, rtsp::PresentationTime time);

    std::unique_ptr<uint8_t[]> m_receiveBuffer;
    rtsp::MediaSubsession& m_subsession;
    std::string m_streamId;
    OrvRtspClient& m_client;
    int m_kind;  // 0 video, 1 audio, -1 any other medium (not delivered)
};

}  // namespace rtsp_access
