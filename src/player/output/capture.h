// Capture: the microphone through SDL2 at 8 kHz, 16-bit mono, encoded as G.711 A-law in 20 ms
// frames of 160 bytes and handed to the AV data callback on SDL's capture thread. Owned by the
// library's capture table; destroying it closes the device, which waits for a running callback.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "mirelo/mirelo.h"

namespace mirelo {

class Capture {
  public:
    Capture() = default;  // made by the factory below
    // Null when there is no microphone.
    static std::unique_ptr<Capture> open();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    void setCallback(int32_t handle, OrvAVDataCallback callback, void* user);
    void start();
    void stop();

  private:
    static void SDLCALL onAudio(void* self, Uint8* data, int length);
    void consume(const int16_t* samples, size_t count);

    SDL_AudioDeviceID device_ = 0;
    // Guarded by SDL's device lock (SDL_LockAudioDevice), which the capture thread holds while
    // it runs onAudio.
    int32_t handle_ = 0;
    OrvAVDataCallback callback_ = nullptr;
    void* user_ = nullptr;
    std::vector<int16_t> pending_;
};

}  // namespace mirelo
