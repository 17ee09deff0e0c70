#include "session/live_recording.h"

namespace rtsp_access {

void LiveRecording::Begin(const std::string& path, int32_t type) {
    std::lock_guard<std::mutex> guard(mutex_);
    active_ = true;
    path_ = path;
    type_ = type;
    files_ = 1;
}

bool LiveRecording::End() {
    std::lock_guard<std::mutex> guard(mutex_);
    const bool was = active_;
    active_ = false;
    return was;
}

bool LiveRecording::Active() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return active_;
}

bool LiveRecording::NextFile(std::string* path, int32_t* type) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!active_) return false;
    files_ += 1;
    *path = NumberedPath(path_, files_);
    *type = type_;
    return true;
}

std::string LiveRecording::NumberedPath(const std::string& path, int n) {
    const size_t separator = path.find_last_of("/\\");
    const size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    size_t dot = path.rfind('.');
    // A dot before the last component is no extension: in "a.b/live" the dot is at 1 and nameStart
    // is 4, so 2 gives "a.b/live-2".
    if (dot == std::string::npos || dot <= nameStart) dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

}  // namespace rtsp_access
