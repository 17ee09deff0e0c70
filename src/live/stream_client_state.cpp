/*
 * Tears the set-up state down, the iterator before the session it walks; a repeated Reset finds no
 * session and does nothing more.
 */
#include "live/stream_client_state.h"

namespace rtsp_access {

StreamClientState::~StreamClientState() { Reset(); }

void StreamClientState::Reset() {
    iter.reset();
    if (session) {
        m_loop.cancel(streamTimerTask);
        session.reset();
    }
    subsession = nullptr;
    videoSubsession = nullptr;
    audioSubsession = nullptr;
}

}  // namespace rtsp_access
