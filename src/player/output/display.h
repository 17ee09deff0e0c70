// Display: the one thread of the library that makes every SDL video call. Each stream shown in a
// window has a view here; decode threads hand over their newest picture (submit) and the display
// thread draws it into the host's X11 window, scaled to the window, with the software renderer.
// Created on the first Orv_Play with a window, owned by the library, stopped by Orv_Free.
// Calls that change views run as tasks on the display thread and wait for them, so that after
// detach() returns no draw callback of that view runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "mirelo/mirelo.h"
#include "player/codec/av_util.h"

struct _XDisplay;  // Xlib's Display

namespace mirelo {

class Display {
  public:
    Display() = default;  // made by the factory below
    // Starts the thread and SDL's video; null when there is no X display.
    static std::shared_ptr<Display> start();
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // Shows the port's pictures in the X11 window (replacing the window it had). 0 or -1.
    int32_t attach(int32_t port, uint64_t window);
    void detach(int32_t port);
    void setDrawCallback(int32_t port, OrvDrawCallback callback, void* user);
    void setRect(int32_t port, const OrvRect* rect);
    void setVertBlank(int32_t port, bool wait);
    // The newest picture of the port; an older one not yet drawn is replaced.
    void submit(int32_t port, SharedFrame picture);
    // Draws the last picture again; false when the port has no view.
    bool refresh(int32_t port);
    // Pictures presented into the port's window so far.
    uint64_t presented(int32_t port) const;

  private:
    struct Shared;  // per-view state shared with other threads, under mutex_
    struct Window;  // per-view SDL objects, display thread only

    void run(std::promise<bool>& ready);
    int32_t runTask(std::function<int32_t()> task);
    void present(int32_t port, Window& window, const Shared& shared);
    void pumpEvents();
    void retire(int32_t port);
    // Waits until the X server handled SDL's requests, so that their errors arrive now.
    void syncX();

    mutable std::mutex mutex_;  // guards tasks_, shared_, stopping_
    std::condition_variable cv_;
    std::vector<std::function<void()>> tasks_;
    std::map<int32_t, std::shared_ptr<Shared>> shared_;
    bool stopping_ = false;
    bool wake_ = false;

    std::map<int32_t, std::unique_ptr<Window>> windows_;  // display thread only
    std::vector<std::unique_ptr<Window>> retired_;        // display thread only
    ::_XDisplay* xDisplay_ = nullptr;                     // SDL's X connection, display thread only
    std::thread thread_;
};

}  // namespace mirelo
