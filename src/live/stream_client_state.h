// StreamClientState: what one OrvRtspClient iterates over while it sets a stream up: the media
// session built from the DESCRIBE answer (owned), the iterator over its subsessions (owned), the
// subsession being set up and the video and audio subsessions, and a stream timer. Embedded in
// the client; used on the thread of the client's event loop (stop runs there too).
#pragma once

#include <memory>

#include "rtsp/event_loop.h"
#include "rtsp/media_session.h"

namespace rtsp_access {

class StreamClientState {
  public:
    explicit StreamClientState(rtsp::EventLoop& loop) : m_loop(loop) {}
    virtual ~StreamClientState();
    StreamClientState(const StreamClientState&) = delete;
    StreamClientState& operator=(const StreamClientState&) = delete;

    // Drops the iterator, cancels the stream timer and closes the session (and with it every
    // subsession, source and sink).
    void Reset();

    std::unique_ptr<rtsp::MediaSubsessionIterator> iter;
    std::unique_ptr<rtsp::MediaSession> session;
    rtsp::MediaSubsession* subsession = nullptr;  // the one being set up
    rtsp::MediaSubsession* videoSubsession = nullptr;
    rtsp::MediaSubsession* audioSubsession = nullptr;
    rtsp::TimerToken streamTimerTask = 0;

  private:
    rtsp::EventLoop& m_loop;
};

}  // namespace rtsp_access
