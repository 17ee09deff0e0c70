// The base of a sink: something that pulls frames from a FramedSource into its own buffer. A
// derived sink implements continuePlaying, which asks the source for the next frame
// (source()->getNextFrame(buffer, capacity, onFrame, [this]{ onSourceClosure(); })) and calls
// continuePlaying again from its frame handler. Loop thread only. The owner (usually the
// subsession, see MediaSubsession::setSink) destroys it; destroying it stops playing. A sink
// must stop playing (or be destroyed) before its source is; a subsession does that for its own.
#pragma once

#include <functional>

#include "rtsp/framed_source.h"

namespace rtsp {

class MediaSink {
  public:
    using AfterPlaying = std::function<void()>;

    explicit MediaSink(Environment& env) : env_(env) {}
    virtual ~MediaSink();
    MediaSink(const MediaSink&) = delete;
    MediaSink& operator=(const MediaSink&) = delete;

    // Starts pulling from `source`; afterPlaying runs when the source closes. False when the sink
    // plays already or continuePlaying refused.
    bool startPlaying(FramedSource& source, AfterPlaying afterPlaying);
    // Stops pulling (the source's open request is dropped); afterPlaying is not called.
    void stopPlaying();

    Environment& env() { return env_; }

  protected:
    // Asks the source for the next frame; false when there is no source.
    virtual bool continuePlaying() = 0;
    FramedSource* source() { return source_; }
    // For the source's close handler: stops playing and runs afterPlaying (which may destroy the
    // sink, so nothing of the sink is touched after it).
    void onSourceClosure();

  private:
    Environment& env_;
    FramedSource* source_ = nullptr;
    AfterPlaying afterPlaying_;
};

}  // namespace rtsp
