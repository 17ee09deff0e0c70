#include "player/library.h"

#include <SDL2/SDL.h>

#include "player/test_hooks.h"

extern "C" {
#include <libavutil/log.h>
}

namespace mirelo {
namespace {

// The one library instance between Orv_Initial and Orv_Free.
std::mutex g_instanceMutex;
std::shared_ptr<Library> g_instance;

// SDL keeps per-thread state (its error buffer) for a thread it did not create until that
// thread calls SDL_TLSCleanup. A caller's thread that made sound calls releases it at its exit.
struct SdlThreadState {
    ~SdlThreadState() { SDL_TLSCleanup(); }
};

void releaseSdlStateAtThreadExit() { thread_local SdlThreadState state; }

}  // namespace

Library::Library() : clock_(std::make_shared<SteadyClock>()) {
    // The host keeps its signals; SDL never installs handlers.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    av_log_set_level(AV_LOG_QUIET);
}

Library::~Library() { shutdown(); }

void Library::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shutDown_) return;
        shutDown_ = true;
    }
    for (auto& stream : streams.removeAll()) stream->close();
    captures.removeAll();  // each closes its device, waiting for a running callback
    for (auto& file : recordFiles.removeAll()) file->close();
    std::shared_ptr<Display> display;
    bool audio;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        display = std::move(display_);
        display_.reset();
        audio = audioStarted_;
        audioStarted_ = false;
    }
    display.reset();  // joins the display thread (the streams no longer hold it)
    if (audio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // When nothing else in the process uses SDL, release the rest of it (hints, its D-Bus
    // connection); a host that uses SDL itself keeps its subsystems.
    if (SDL_WasInit(0) == 0) SDL_Quit();
    SDL_TLSCleanup();
}

std::shared_ptr<Clock> Library::clock() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_;
}

void Library::setClock(std::shared_ptr<Clock> clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = std::move(clock);
}

std::shared_ptr<Display> Library::display() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!display_ && !shutDown_) display_ = std::make_shared<Display>();
    return display_;
}

std::shared_ptr<Display> Library::displayIfStarted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return display_;
}

bool Library::ensureAudio() {
    releaseSdlStateAtThreadExit();  // the sound calls that follow run on this thread
    std::lock_guard<std::mutex> lock(mutex_);
    if (!audioStarted_ && !shutDown_) audioStarted_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    return audioStarted_;
}

int32_t Library::play(Stream& stream, int32_t window) {
    std::shared_ptr<Display> old = stream.display();
    if (window == 0 || window == -1) {
        stream.setDisplay(nullptr);
        if (old) old->detach(stream.port());
        return ORV_OK;
    }
    std::shared_ptr<Display> shown = display();
    if (!shown) return ORV_ERR_FAILED;
    // X11 window ids are 29-bit values; the caller's int carries them unsigned.
    const uint64_t id = static_cast<uint32_t>(window);
    int32_t r = shown->attach(stream.port(), id);
    if (r != ORV_OK) {
        stream.setDisplay(nullptr);
        return r;
    }
    OrvDrawCallback draw;
    void* user;
    stream.drawCallback(draw, user);
    shown->setDrawCallback(stream.port(), draw, user);
    OrvRect rect;
    shown->setRect(stream.port(), stream.showRect(rect) ? &rect : nullptr);
    shown->setVertBlank(stream.port(), stream.vertBlank());
    stream.setDisplay(shown);
    if (stream.closed()) {  // closed meanwhile on another thread: leave no view behind
        stream.setDisplay(nullptr);
        shown->detach(stream.port());
        return ORV_ERR_BAD_PORT;
    }
    return ORV_OK;
}

int32_t Library::initialise() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance) g_instance = std::make_shared<Library>();
    return ORV_OK;
}

int32_t Library::release() {
    std::shared_ptr<Library> instance;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        instance = std::move(g_instance);
        g_instance.reset();
    }
    if (!instance) return ORV_ERR_NOT_INITIALISED;
    instance->shutdown();
    return ORV_OK;
}

std::shared_ptr<Library> Library::current() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    return g_instance;
}

namespace testing {

void setClock(std::shared_ptr<Clock> clock) {
    std::shared_ptr<Library> library = Library::current();
    if (library) library->setClock(std::move(clock));
}

uint64_t presentedPictures(int32_t port) {
    std::shared_ptr<Library> library = Library::current();
    if (!library) return 0;
    std::shared_ptr<Display> display = library->displayIfStarted();
    return display ? display->presented(port) : 0;
}

}  // namespace testing
}  // namespace mirelo
