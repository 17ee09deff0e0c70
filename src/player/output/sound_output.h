// SoundOutput: decoded 16-bit mono samples of one stream to an SDL2 audio device. The device is
// opened at the samples' rate and re-opened when it changes; playback starts once a little is
// queued (or, by kick(), when no more audio came for a while), so that the device does not fill
// gaps of network jitter with silence. Used by the stream's decode thread after the caller's
// thread opened it.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <memory>

namespace mirelo {

class SoundOutput {
  public:
    SoundOutput() = default;  // made by the factory below
    // Null when no sound output device can be opened.
    static std::unique_ptr<SoundOutput> open(int rate);
    ~SoundOutput();
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    void play(const int16_t* samples, size_t count, int rate);
    // Starts playback of what is queued even if it is less than the prebuffer (input ran dry).
    void kick();
    // Samples are queued but playback has not started.
    bool waiting() const;

  private:
    bool reopen(int rate);

    SDL_AudioDeviceID device_ = 0;
    int rate_ = 0;
    bool playing_ = false;
};

}  // namespace mirelo
