/*
 * Opens a recording device through SDL and cuts its samples into fixed-size A-law frames. SDL's
 * thread enters at onAudio, and consume gathers samples in pending_ until a frame is full, so
 * device buffers and frames need not line up. setCallback and stop take the device lock because
 * that thread uses the same fields. A newly opened device stays paused until start.
 */
#include "player/output/capture.h"

#include "player/codec/g711.h"
#include "player/limits.h"

namespace mirelo {

std::unique_ptr<Capture> Capture::open() {
    auto capture = std::make_unique<Capture>();
    SDL_AudioSpec wanted{};
    wanted.freq = kCaptureRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = kCaptureFrameSamples;
    wanted.callback = &Capture::onAudio;
    // The raw pointer stays valid when the unique_ptr moves, because the object itself does not.
    wanted.userdata = capture.get();
    SDL_AudioSpec obtained{};
    // allowed changes 0: SDL converts whatever the microphone gives to 8 kHz 16-bit mono.
    capture->device_ = SDL_OpenAudioDevice(nullptr, 1, &wanted, &obtained, 0);
    if (capture->device_ == 0) return nullptr;
    return capture;
}

Capture::~Capture() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);  // joins SDL's capture thread
}

void Capture::setCallback(int32_t handle, OrvAVDataCallback callback, void* user) {
    SDL_LockAudioDevice(device_);
    handle_ = handle;
    callback_ = callback;
    user_ = user;
    SDL_UnlockAudioDevice(device_);
}

void Capture::start() { SDL_PauseAudioDevice(device_, 0); }

void Capture::stop() {
    SDL_PauseAudioDevice(device_, 1);  // returns once no callback runs
    SDL_LockAudioDevice(device_);
    // Otherwise leftover samples would begin the first frame after a restart.
    pending_.clear();
    SDL_UnlockAudioDevice(device_);
}

void SDLCALL Capture::onAudio(void* self, Uint8* data, int length) {
    static_cast<Capture*>(self)->consume(reinterpret_cast<const int16_t*>(data),
                                         static_cast<size_t>(length) / sizeof(int16_t));
}

void Capture::consume(const int16_t* samples, size_t count) {
    pending_.insert(pending_.end(), samples, samples + count);
    size_t used = 0;
    uint8_t frame[kCaptureFrameSamples];
    // With 100 samples left over and 160 arriving, one frame goes out and 100 stay. Frames are
    // used up even without a callback, so pending_ cannot grow.
    while (pending_.size() - used >= static_cast<size_t>(kCaptureFrameSamples)) {
        for (int i = 0; i < kCaptureFrameSamples; ++i) frame[i] = linearToAlaw(pending_[used + i]);
        used += kCaptureFrameSamples;
        if (callback_ != nullptr) {
            callback_(handle_, frame, kCaptureFrameSamples, ORV_CAPTURE_AUDIO_TYPE, user_);
        }
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

}  // namespace mirelo
