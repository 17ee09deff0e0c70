// An X11 window of the command-line client, handed to the library as the place to show video.
// The client owns it on its main thread and pumps its events while it waits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

class HostWindow {
  public:
    HostWindow() = default;
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // Opens the display named by DISPLAY and maps a window; false (with a reason) otherwise.
    bool Open(int width, int height, const std::string& title, std::string* error);
    // The window id for DeviceLoginInfo.window; 0 when not open.
    int32_t id() const;
    // Handles pending events; false once the user closed the window. Keys pressed meanwhile
    // are appended to keys (X key symbols) when it is given.
    bool Pump(std::vector<unsigned long>* keys = nullptr);

  private:
    void* display_ = nullptr;  // Display*
    unsigned long window_ = 0;
    unsigned long deleteAtom_ = 0;
    bool closed_ = false;
};

}  // namespace cli
