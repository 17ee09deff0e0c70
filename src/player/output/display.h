// Display: the one thread of the library that makes every SDL video call. Each stream shown in a
// window has a view here; decode threads hand over their newest picture (submit) and the display
// thread draws it into the host's X11 window, scaled to the window, with the software renderer.
// Created on the first Orv_Play with a window, owned by the library, released by Orv_Free. The
// thread (and SDL's video with it) runs only while a window is shown: attach() starts it, and it
// ends once its last window went. Calls that change views run as tasks on the display thread and
// wait for them, so that after detach() returns no draw callback of that view runs.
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
    Display();
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // Shows the port's pictures in the X11 window (replacing the window it had), starting the
    // thread when it does not run. 0, or -1 (also when there is no X display).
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

    // Starts the thread unless it runs; false when SDL's video cannot start. Under lifeMutex_.
    bool runThread();
    void run(std::promise<bool>& ready);
    // Runs task on the display thread and waits for it; -1 when the thread does not run.
    int32_t runTask(std::function<int32_t()> task);
    void present(int32_t port, Window& window, const Shared& shared);
    void pumpEvents();
    void retire(int32_t port);
    // Waits until the X server handled SDL's requests, so that their errors arrive now.
    void syncX();

    std::mutex lifeMutex_;      // serialises the starts of the thread (and thread_)
    mutable std::mutex mutex_;  // guards the fields down to wake_
    std::condition_variable cv_;
    std::vector<std::function<void()>> tasks_;
    std::map<int32_t, std::shared_ptr<Shared>> shared_;
    bool stopping_ = false;
    bool running_ = false;  // the thread runs and takes tasks
    int holds_ = 0;         // attaches that keep the thread from ending before their task
    bool wake_ = false;

    std::map<int32_t, std::unique_ptr<Window>> windows_;  // display thread only
    std::vector<std::unique_ptr<Window>> retired_;        // display thread only
    ::_XDisplay* xDisplay_ = nullptr;                     // SDL's X connection, display thread only
    std::thread thread_;                                  // written under lifeMutex_
    std::atomic<std::thread::id> threadId_{};             // of the running thread, else none
};

}  // namespace mirelo
