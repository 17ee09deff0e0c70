/*
 * Passes the frames of one subsession from its RTP source to the client. continuePlaying registers
 * this object as the source's writer, and each frame then runs from beginFrame through appendFrame
 * to endFrame or abandonFrame. The flag m_open links these calls: beginFrame alone sets it, and
 * the others return at once while it is false, so frames of kind -1 are discarded.
 */
#include "live/dummy_sink.h"

#include <utility>

#include "live/orv_rtsp_client.h"

namespace rtsp_access {

DummySink::DummySink(rtsp::Environment& env, rtsp::MediaSubsession& subsession,
                     std::string streamId, OrvRtspClient& client)
    : rtsp::MediaSink(env),
      m_streamId(std::move(streamId)),
      m_client(client),
      m_writer(client.FrameWriter()),
      m_kind(subsession.mediumName() == "video"   ? 0
             : subsession.mediumName() == "audio" ? 1
                                                  : -1),
      m_payloadType(static_cast<int>(subsession.rtpPayloadFormat())) {}

DummySink::~DummySink() {
    // A frame half written never ends.
    if (m_open && m_writer != nullptr) m_writer->AbandonFrame(m_kind);
    // Cleared before stopPlaying, so that an abandonFrame during it could not abandon the same
    // frame twice.
    m_open = false;
    stopPlaying();
}

bool DummySink::continuePlaying() {
    if (source() == nullptr) return false;
    source()->writeFramesTo(*this, kSinkBufferBytes, [this] { onSourceClosure(); });
    return true;
}

void DummySink::beginFrame(rtsp::PresentationTime time, const rtsp::FrameMarks& marks) {
    if (m_kind < 0) return;
    FrameTiming timing;
    // 2 seconds and 500000 microseconds give 2500000.
    timing.presentationUs = time.seconds * 1000000 + time.microseconds;
    timing.rtpTimestamp = marks.rtpTimestamp;
    timing.lossBefore = marks.lossBefore;
    m_open = true;
    if (m_writer != nullptr) {
        m_writer->BeginFrame(m_kind, m_payloadType, timing);
    } else {
        m_timing = timing;
        // Keeps the capacity, so later frames reuse the memory.
        m_frame.clear();
    }
}

void DummySink::appendFrame(const uint8_t* data, size_t size) {
    if (!m_open) return;
    if (m_writer != nullptr) {
        m_writer->AppendFrame(m_kind, data, size);
    } else {
        m_frame.insert(m_frame.end(), data, data + size);
    }
}

void DummySink::endFrame(bool marker) {
    if (!m_open) return;
    m_open = false;
    if (m_writer != nullptr) {
        m_writer->EndFrame(m_kind, marker);
        return;
    }
    // The marker is known only now, after beginFrame stored the other timing.
    m_timing.marker = marker;
    if (m_frame.empty()) return;
    m_client.DeliverFrame(m_kind, static_cast<unsigned>(m_payloadType), m_frame.data(),
                          static_cast<unsigned>(m_frame.size()), m_timing);
}

void DummySink::abandonFrame() {
    if (!m_open) return;
    m_open = false;
    // Without a writer the partial bytes stay in m_frame until the next beginFrame clears them.
    if (m_writer != nullptr) m_writer->AbandonFrame(m_kind);
}

}  // namespace rtsp_access
