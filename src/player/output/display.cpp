#include "player/output/display.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <algorithm>
#include <chrono>

#include "player/limits.h"

namespace mirelo {
namespace {

// X errors on the display thread's (SDL's) connection, for example a window id that names no
// window or a host window destroyed while shown, must not reach Xlib's default handler, which
// ends the process. Errors are delivered on the thread that made the call, so the display thread
// marks itself; errors of the host's own threads go to the handler that was there before.
thread_local bool t_displayThread = false;
thread_local bool t_xError = false;
std::mutex g_handlerMutex;  // guards g_previousHandler and g_handlerUsers
XErrorHandler g_previousHandler = nullptr;
int g_handlerUsers = 0;

int onXError(::Display* display, XErrorEvent* event) {
    if (t_displayThread) {
        t_xError = true;
        return 0;
    }
    XErrorHandler previous;
    {
        std::lock_guard<std::mutex> lock(g_handlerMutex);
        previous = g_previousHandler;
    }
    return previous != nullptr ? previous(display, event) : 0;
}

void installErrorHandler() {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    if (g_handlerUsers++ == 0) g_previousHandler = XSetErrorHandler(&onXError);
}

void removeErrorHandler() {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    if (--g_handlerUsers > 0) return;
    XErrorHandler current = XSetErrorHandler(g_previousHandler);
    if (current != &onXError) XSetErrorHandler(current);  // the host set its own meanwhile
    g_previousHandler = nullptr;
}

}  // namespace

struct Display::Shared {
    SharedFrame pending;  // newest picture not drawn yet
    SharedFrame current;  // last picture drawn (redrawn by refresh and window events)
    bool dirty = false;
    OrvDrawCallback draw = nullptr;
    void* drawUser = nullptr;
    std::optional<OrvRect> rect;
    bool vertBlank = false;
    uint64_t presented = 0;
};

struct Display::Window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int textureWidth = 0;
    int textureHeight = 0;
    Uint32 textureFormat = 0;
    bool vertBlank = false;
    SwsPtr sws;
    std::vector<uint8_t> pixels;
    FramePtr yuv;

    ~Window() {
        if (texture != nullptr) SDL_DestroyTexture(texture);
        if (renderer != nullptr) SDL_DestroyRenderer(renderer);
        // Destroying the wrapper of a foreign window leaves the host's window alive.
        if (window != nullptr) SDL_DestroyWindow(window);
    }
};

Display::Display() = default;

bool Display::runThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) return true;
        if (stopping_) return false;
    }
    // A thread that ended with its last window has left its loop: joined before the next one
    // starts SDL's video again.
    if (thread_.joinable()) thread_.join();
    std::promise<bool> ready;
    std::future<bool> started = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    if (!started.get()) {
        thread_.join();
        return false;
    }
    return true;
}

Display::~Display() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    std::lock_guard<std::mutex> life(lifeMutex_);
    if (thread_.joinable()) thread_.join();
}

void Display::run(std::promise<bool>& ready) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");  // the host's screen saver stays as it is
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        SDL_TLSCleanup();
        ready.set_value(false);
        return;
    }
    t_displayThread = true;
    installErrorHandler();
    threadId_.store(std::this_thread::get_id());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
    }
    ready.set_value(true);
    for (;;) {
        std::vector<std::function<void()>> tasks;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (windows_.empty() && tasks_.empty() && holds_ == 0) {
                running_ = false;  // no window left: the next attach starts a thread again
                break;
            }
            cv_.wait_for(lock, std::chrono::milliseconds(kDisplayPumpMs),
                         [this] { return stopping_ || wake_; });
            wake_ = false;
            if (stopping_ && tasks_.empty()) {
                running_ = false;
                break;
            }
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
        // Ports first: a draw callback may attach or detach views while we draw.
        std::vector<int32_t> ports;
        for (const auto& entry : windows_) ports.push_back(entry.first);
        for (int32_t port : ports) {
            auto found = windows_.find(port);
            if (found == windows_.end()) continue;
            Shared view;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = shared_.find(port);
                if (it == shared_.end() || !it->second->dirty) continue;
                Shared& s = *it->second;
                if (s.pending) s.current = std::move(s.pending);
                s.pending.reset();
                s.dirty = false;
                view = s;
            }
            if (view.current) present(port, *found->second, view);
        }
        if (!retired_.empty()) {
            retired_.clear();
            syncX();
        }
        pumpEvents();
    }
    windows_.clear();
    retired_.clear();
    syncX();              // errors of the last wrappers' end, while our handler still takes them
    xDisplay_ = nullptr;  // closed with SDL's video
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    removeErrorHandler();
    t_displayThread = false;
    threadId_.store(std::thread::id());
    SDL_TLSCleanup();  // SDL's per-thread error buffer of this thread
}

int32_t Display::runTask(std::function<int32_t()> task) {
    if (std::this_thread::get_id() == threadId_.load()) return task();  // from a draw callback
    std::promise<int32_t> done;
    std::future<int32_t> result = done.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || !running_) return ORV_ERR_FAILED;
        tasks_.push_back([&task, &done] { done.set_value(task()); });
        wake_ = true;
    }
    cv_.notify_all();
    return result.get();
}

int32_t Display::attach(int32_t port, uint64_t window) {
    // From another thread the thread may have to start; from a draw callback it runs already.
    const bool here = std::this_thread::get_id() == threadId_.load();
    std::unique_lock<std::mutex> life(lifeMutex_, std::defer_lock);
    if (!here) life.lock();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shared_.count(port) == 0) shared_[port] = std::make_shared<Shared>();
        ++holds_;
    }
    const bool running = here || runThread();
    int32_t r = !running ? ORV_ERR_FAILED : runTask([this, port, window]() -> int32_t {
        retire(port);
        auto w = std::make_unique<Window>();
        t_xError = false;
        w->window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(window));
        if (w->window == nullptr) return ORV_ERR_FAILED;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        const bool x11 = SDL_GetWindowWMInfo(w->window, &info) && info.subsystem == SDL_SYSWM_X11;
        if (x11) xDisplay_ = info.info.x11.display;
        auto fail = [&] {
            w.reset();
            syncX();  // the errors of the wrapper's end arrive here, not in Xlib's handler
            return ORV_ERR_FAILED;
        };
        if (t_xError) return fail();  // no such window
        // SDL does not watch a foreign window's size: ask for its configure and expose events
        // on SDL's own connection, so that a resize or exposure redraws.
        if (x11) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes)) {
                XSelectInput(info.info.x11.display, info.info.x11.window,
                             attributes.your_event_mask | StructureNotifyMask | ExposureMask);
            }
        }
        w->renderer = SDL_CreateRenderer(w->window, -1, SDL_RENDERER_SOFTWARE);
        if (w->renderer == nullptr) return fail();
        syncX();
        if (t_xError) return fail();
        windows_[port] = std::move(w);
        return ORV_OK;
    });
    std::lock_guard<std::mutex> lock(mutex_);
    --holds_;  // with no window left, the thread may end now
    wake_ = true;
    auto it = shared_.find(port);
    if (r != ORV_OK) {
        if (it != shared_.end()) shared_.erase(it);
    } else if (it != shared_.end() && it->second->current) {
        it->second->dirty = true;  // the new window shows the last picture at once
        wake_ = true;
    }
    cv_.notify_all();
    return r;
}

void Display::detach(int32_t port) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shared_.erase(port);
    }
    runTask([this, port]() -> int32_t {
        retire(port);
        return ORV_OK;
    });
}

void Display::setDrawCallback(int32_t port, OrvDrawCallback callback, void* user) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = shared_.find(port);
    if (it == shared_.end()) return;
    it->second->draw = callback;
    it->second->drawUser = user;
}

void Display::setRect(int32_t port, const OrvRect* rect) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = shared_.find(port);
    if (it == shared_.end()) return;
    if (rect != nullptr) {
        it->second->rect = *rect;
    } else {
        it->second->rect.reset();
    }
    it->second->dirty = it->second->current || it->second->pending;
    wake_ = true;
    cv_.notify_all();
}

void Display::setVertBlank(int32_t port, bool wait) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = shared_.find(port);
    if (it != shared_.end()) it->second->vertBlank = wait;
}

void Display::submit(int32_t port, SharedFrame picture) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = shared_.find(port);
        if (it == shared_.end()) return;
        it->second->pending = std::move(picture);
        it->second->dirty = true;
        wake_ = true;
    }
    cv_.notify_all();
}

bool Display::refresh(int32_t port) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = shared_.find(port);
        if (it == shared_.end()) return false;
        it->second->dirty = it->second->current || it->second->pending;
        wake_ = true;
    }
    cv_.notify_all();
    return true;
}

void Display::syncX() {
    if (xDisplay_ != nullptr) XSync(xDisplay_, False);
}

void Display::retire(int32_t port) {
    auto it = windows_.find(port);
    if (it == windows_.end()) return;
    retired_.push_back(std::move(it->second));  // may be drawing right now: freed after the pass
    windows_.erase(it);
}

uint64_t Display::presented(int32_t port) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = shared_.find(port);
    return it == shared_.end() ? 0 : it->second->presented;
}

void Display::present(int32_t port, Window& w, const Shared& view) {
    const AVFrame& picture = *view.current;
    const int width = picture.width;
    const int height = picture.height;
    const Uint32 format = view.draw != nullptr ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_IYUV;
    if (w.vertBlank != view.vertBlank) {
        SDL_RenderSetVSync(w.renderer, view.vertBlank ? 1 : 0);  // the software renderer ignores it
        w.vertBlank = view.vertBlank;
    }
    if (w.texture == nullptr || w.textureWidth != width || w.textureHeight != height ||
        w.textureFormat != format) {
        if (w.texture != nullptr) SDL_DestroyTexture(w.texture);
        w.texture =
            SDL_CreateTexture(w.renderer, format, SDL_TEXTUREACCESS_STREAMING, width, height);
        if (w.texture == nullptr) return;
        w.textureWidth = width;
        w.textureHeight = height;
        w.textureFormat = format;
    }
    auto source = static_cast<AVPixelFormat>(picture.format);
    if (format == SDL_PIXELFORMAT_RGB888) {
        // 32-bit pixels B, G, R, X in memory, drawn on by the host before they are shown.
        const int stride = width * 4;
        w.pixels.resize(static_cast<size_t>(stride) * height);
        w.sws.reset(sws_getCachedContext(w.sws.release(), width, height, source, width, height,
                                         AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!w.sws) return;
        uint8_t* dst[1] = {w.pixels.data()};
        int dstStride[1] = {stride};
        sws_scale(w.sws.get(), picture.data, picture.linesize, 0, height, dst, dstStride);
        view.draw(port, w.pixels.data(), width, height, stride, view.drawUser);
        SDL_UpdateTexture(w.texture, nullptr, w.pixels.data(), stride);
    } else if (source == AV_PIX_FMT_YUV420P || source == AV_PIX_FMT_YUVJ420P) {
        SDL_UpdateYUVTexture(w.texture, nullptr, picture.data[0], picture.linesize[0],
                             picture.data[1], picture.linesize[1], picture.data[2],
                             picture.linesize[2]);
    } else {
        if (!w.yuv || w.yuv->width != width || w.yuv->height != height) {
            w.yuv = allocFrame();
            w.yuv->width = width;
            w.yuv->height = height;
            w.yuv->format = AV_PIX_FMT_YUV420P;
            if (av_frame_get_buffer(w.yuv.get(), 0) < 0) {
                w.yuv.reset();
                return;
            }
        }
        w.sws.reset(sws_getCachedContext(w.sws.release(), width, height, source, width, height,
                                         AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                         nullptr));
        if (!w.sws) return;
        sws_scale(w.sws.get(), picture.data, picture.linesize, 0, height, w.yuv->data,
                  w.yuv->linesize);
        SDL_UpdateYUVTexture(w.texture, nullptr, w.yuv->data[0], w.yuv->linesize[0], w.yuv->data[1],
                             w.yuv->linesize[1], w.yuv->data[2], w.yuv->linesize[2]);
    }
    SDL_Rect source_rect{0, 0, width, height};
    if (view.rect) {
        int left = std::clamp(view.rect->left, 0, width);
        int top = std::clamp(view.rect->top, 0, height);
        int right = std::clamp(view.rect->right, 0, width);
        int bottom = std::clamp(view.rect->bottom, 0, height);
        if (right > left && bottom > top)
            source_rect = SDL_Rect{left, top, right - left, bottom - top};
    }
    SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
    SDL_RenderClear(w.renderer);
    SDL_RenderCopy(w.renderer, w.texture, &source_rect, nullptr);
    SDL_RenderPresent(w.renderer);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = shared_.find(port);
    if (it != shared_.end()) ++it->second->presented;
}

void Display::pumpEvents() {
    SDL_PumpEvents();
    SDL_Event event;
    bool redraw = false;
    while (SDL_PollEvent(&event) == 1) {
        if (event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                                              event.window.event == SDL_WINDOWEVENT_RESIZED ||
                                              event.window.event == SDL_WINDOWEVENT_EXPOSED)) {
            redraw = true;
        }
    }
    if (!redraw) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : shared_) {
        if (entry.second->current) entry.second->dirty = true;
    }
    wake_ = true;
}

}  // namespace mirelo
