#include "live/dummy_sink.h"

#include <utility>

#include "live/orv_rtsp_client.h"

namespace rtsp_access {

DummySink::DummySink(rtsp::Environment& env, rtsp::MediaSubsession& subsession,
                     std::string streamId, OrvRtspClient& client)
    : rtsp::MediaSink(env),
      // Not zero-filled: pages the frames never reach stay unused.
      m_receiveBuffer(new uint8_t[kSinkBufferBytes]),
      m_subsession(subsession),
      m_streamId(std::move(streamId)),
      m_client(client),
      m_kind(subsession.mediumName() == "video"   ? 0
             : subsession.mediumName() == "audio" ? 1
                                                  : -1) {}

DummySink::~DummySink() { stopPlaying(); }

bool DummySink::continuePlaying() {
    if (source() == nullptr) return false;
    source()->getNextFrame(
        m_receiveBuffer.get(), static_cast<unsigned>(kSinkBufferBytes),
        [this](unsigned frameSize, unsigned, rtsp::PresentationTime time, unsigned) {
            AfterGettingFrame(frameSize, time);
        },
        [this] { onSourceClosure(); });
    return true;
}

void DummySink::AfterGettingFrame(unsigned frameSize, rtsp::PresentationTime time) {
    if (frameSize > kSinkBufferBytes) frameSize = kSinkBufferBytes;
    if (m_kind >= 0 && source() != nullptr) {
        const rtsp::FrameMarks& marks = source()->deliveredMarks();
        FrameTiming timing;
        timing.presentationUs = time.seconds * 1000000 + time.microseconds;
        timing.rtpTimestamp = marks.rtpTimestamp;
        timing.marker = marks.marker;
        timing.lossBefore = marks.lossBefore;
        m_client.DeliverFrame(m_kind, m_subsession.rtpPayloadFormat(), m_receiveBuffer.get(),
                              frameSize, timing);
    }
    continuePlaying();
}

}  // namespace rtsp_access
