#include "player/library.h"

#include <SDL2/SDL.h>

extern "C" {
#include <libavutil/log.h>
}

namespace mirelo {
namespace {

// The one library instance between Orv_Initial and Orv_Free.
std::mutex g_instanceMutex;
std::shared_ptr<Library> g_instance;

}  // namespace

Library::Library() : clock_(std::make_shared<SteadyClock>()) {
    // The host keeps its signals; SDL never installs handlers.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    av_log_set_level(AV_LOG_QUIET);
}

Library::~Library() { shutdown(); }

void Library::shutdown() {}

std::shared_ptr<Clock> Library::clock() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_;
}

void Library::setClock(std::shared_ptr<Clock> clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = std::move(clock);
}

int32_t Library::initialise() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance) g_instance = std::make_shared<Library>();
    return 0;
}

int32_t Library::release() {
    std::shared_ptr<Library> instance;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        instance = std::move(g_instance);
    }
    if (!instance) return -6;
    instance->shutdown();
    return 0;
}

std::shared_ptr<Library> Library::current() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    return g_instance;
}

}  // namespace mirelo
