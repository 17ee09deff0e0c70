#include "live/dummy_sink.h"

#include <utility>

#include "live/orv_rtsp_client.h"

namespace rtsp_access {

DummySink::DummySink(rtsp::Environment& env, rtsp::MediaSubsession& subsession,
                     std::string streamId, OrvRtspClient& client)
    : rtsp::MediaSink(env),
      m_receiveBuffer(std::make_unique<uint8_t[]>(kSinkBufferBytes)),
      m_subsession(subsession),
      m_streamId(std::move(streamId)),
      m_client(client) {}

DummySink::~DummySink() { stopPlaying(); }

bool DummySink::continuePlaying() {
    if (source() == nullptr) return false;
    source()->getNextFrame(
        m_receiveBuffer.get(), static_cast<unsigned>(kSinkBufferBytes),
        [this](unsigned frameSize, unsigned, rtsp::PresentationTime, unsigned) {
            AfterGettingFrame(frameSize);
        },
        [this] { onSourceClosure(); });
    return true;
}

void DummySink::AfterGettingFrame(unsigned frameSize) {
    if (frameSize > kSinkBufferBytes) frameSize = kSinkBufferBytes;
    const std::string& medium = m_subsession.mediumName();
    if (medium == "video") {
        m_client.DeliverFrame(0, m_subsession.rtpPayloadFormat(), m_receiveBuffer.get(), frameSize);
    } else if (medium == "audio") {
        m_client.DeliverFrame(1, m_subsession.rtpPayloadFormat(), m_receiveBuffer.get(), frameSize);
    }
    continuePlaying();
}

}  // namespace rtsp_access
