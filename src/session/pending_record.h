// PendingRecord: a local recording asked for before it can start (no display yet, or no frame
// rate known yet), kept until the moment it can. Set on a host thread, taken on a worker
// thread; guarded by its own mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace rtsp_access {

class PendingRecord {
public:
    // `continued`: the recording goes on after a reconnection in a new file (the host is told
    // the file's path when it starts).
    void Set(const std::string& path, int32_t type, bool continued = false) {
        std::lock_guard<std::mutex> guard(mutex_);
        path_ = path;
        type_ = type;
        continued_ = continued;
        pending_ = true;
    }
    // True (and the recording, now no longer pending) when one was waiting.
    bool Take(std::string* path, int32_t* type, bool* continued = nullptr) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!pending_) return false;
        pending_ = false;
        *path = path_;
        *type = type_;
        if (continued != nullptr) *continued = continued_;
        return true;
    }
    // The host stopped recording: a waiting recording never starts.
    void Clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        pending_ = false;
    }

private:
    std::mutex mutex_;
    bool pending_ = false;    // guarded by mutex_
    std::string path_;        // guarded by mutex_
    int32_t type_ = 0;        // guarded by mutex_
    bool continued_ = false;  // guarded by mutex_
};

}  // namespace rtsp_access
