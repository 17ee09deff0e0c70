/*
 * Feeds samples to an SDL audio device through SDL's queue, without a callback. play() reopens the
 * device on a new rate, queues the block and calls kick() once the prebuffer is reached.
 */
#include "player/output/sound_output.h"

#include "player/limits.h"

namespace mirelo {

std::unique_ptr<SoundOutput> SoundOutput::open(int rate) {
    auto output = std::make_unique<SoundOutput>();
    if (!output->reopen(rate)) return nullptr;
    return output;
}

SoundOutput::~SoundOutput() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
}

bool SoundOutput::reopen(int rate) {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
    // SDL opens a device paused, so the prebuffer has to fill again after each reopening.
    playing_ = false;
    SDL_AudioSpec wanted{};
    wanted.freq = rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = 512;
    SDL_AudioSpec obtained{};
    // SDL converts to what the device takes (allowed changes 0).
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device_ == 0) return false;
    rate_ = rate;
    return true;
}

void SoundOutput::play(const int16_t* samples, size_t count, int rate) {
    if (rate <= 0 || count == 0) return;
    if (rate != rate_ && !reopen(rate)) return;
    // SDL counts bytes; with one channel, 1600 bytes are 800 samples, or 100 ms at 8000 Hz.
    const size_t queuedSamples = SDL_GetQueuedAudioSize(device_) / sizeof(int16_t);
    // Drops the whole new block, so that the delay stops growing.
    if (queuedSamples > static_cast<size_t>(rate) * kMaxQueuedSoundMs / 1000) return;  // behind
    SDL_QueueAudio(device_, samples, static_cast<Uint32>(count * sizeof(int16_t)));
    if (!playing_ &&
        queuedSamples + count >= static_cast<size_t>(rate) * kSoundPrebufferMs / 1000) {
        kick();
    }
}

bool SoundOutput::waiting() const {
    return device_ != 0 && !playing_ && SDL_GetQueuedAudioSize(device_) > 0;
}

void SoundOutput::kick() {
    if (device_ == 0 || playing_) return;
    SDL_PauseAudioDevice(device_, 0);
    playing_ = true;
}

}  // namespace mirelo
