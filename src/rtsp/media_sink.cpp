/*
 * Ties a sink to one source at a time; a stop clears both the source and the handler, so the sink
 * can be started again.
 */
#include "rtsp/media_sink.h"

namespace rtsp {

MediaSink::~MediaSink() { stopPlaying(); }

bool MediaSink::startPlaying(FramedSource& source, AfterPlaying afterPlaying) {
    if (source_ != nullptr) return false;
    source_ = &source;
    afterPlaying_ = std::move(afterPlaying);
    if (!continuePlaying()) {
        source_ = nullptr;
        afterPlaying_ = nullptr;
        return false;
    }
    return true;
}

void MediaSink::stopPlaying() {
    if (source_ != nullptr) source_->stopGettingFrames();
    source_ = nullptr;
    afterPlaying_ = nullptr;
}

void MediaSink::onSourceClosure() {
    // Moved out first, since stopPlaying clears the member.
    AfterPlaying after = std::move(afterPlaying_);
    stopPlaying();
    if (after) after();
}

}  // namespace rtsp
