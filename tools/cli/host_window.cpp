/*
 * Opens an X11 window on its own display connection and reports its closing and key presses. Open
 * returns only once the window is mapped; after that Pump must be called regularly, as it alone
 * reads events. The close request is remembered, so each later Pump returns false too.
 */
#include "host_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace cli {

HostWindow::~HostWindow() {
    if (display_ != nullptr) {
        Display* d = static_cast<Display*>(display_);
        // The window goes first, as destroying it needs the open connection.
        if (window_ != 0) XDestroyWindow(d, window_);
        XCloseDisplay(d);
    }
}

bool HostWindow::Open(int width, int height, const std::string& title, std::string* error) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        *error = "cannot open the X display (is DISPLAY set?)";
        return false;
    }
    display_ = d;
    int screen = DefaultScreen(d);
    window_ = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), 0, BlackPixel(d, screen),
                                  BlackPixel(d, screen));
    XStoreName(d, window_, title.c_str());
    Atom deleteAtom = XInternAtom(d, "WM_DELETE_WINDOW", False);
    deleteAtom_ = deleteAtom;
    // With this the close button arrives as a ClientMessage, which Pump looks for.
    XSetWMProtocols(d, window_, &deleteAtom, 1);
    // Must come before the mapping: without StructureNotifyMask no MapNotify arrives and the loop
    // below never ends.
    XSelectInput(d, window_, StructureNotifyMask | ExposureMask | KeyPressMask);
    XMapWindow(d, window_);
    // Wait until the window is mapped, so the player can draw into it at once.
    for (;;) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == MapNotify) break;
    }
    XFlush(d);
    return true;
}

int32_t HostWindow::id() const { return static_cast<int32_t>(window_); }

bool HostWindow::Pump(std::vector<unsigned long>* keys) {
    if (display_ == nullptr) return true;
    Display* d = static_cast<Display*>(display_);
    // XNextEvent blocks on an empty queue, hence the check.
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == ClientMessage &&
            static_cast<unsigned long>(event.xclient.data.l[0]) == deleteAtom_)
            closed_ = true;
        if (event.type == KeyPress && keys != nullptr)
            keys->push_back(XLookupKeysym(&event.xkey, 0));
    }
    return !closed_;
}

}  // namespace cli
