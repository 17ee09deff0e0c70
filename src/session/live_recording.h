// LiveRecording: the local recording a host asked a live handle for, kept across reconnections.
// A reconnection closes the player stream and with it the recording's file; the recording then
// goes on in a new file next to the first, named with a counter before the extension
// (live.mp4, live-2.mp4, live-3.mp4, ...). Host threads begin and end it; the handle's threads
// ask for the next file. Guarded by its own mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace rtsp_access {

class LiveRecording {
  public:
    // The host's new recording into `path` (its first file).
    void Begin(const std::string& path, int32_t type);
    // The host stopped it, or it failed: no next file. True when it was active until now.
    bool End();
    bool Active() const;
    // For an active recording, the path and type of its next file (counted from 2).
    bool NextFile(std::string* path, int32_t* type);

    // `path` with "-n" before the extension of its last component ("a/live.mp4", 2 gives
    // "a/live-2.mp4"; a name without extension, or one that begins with its only dot, gets
    // the counter at its end).
    static std::string NumberedPath(const std::string& path, int n);

  private:
    mutable std::mutex mutex_;
    bool active_ = false;  // guarded by mutex_
    std::string path_;     // guarded by mutex_
    int32_t type_ = 0;     // guarded by mutex_
    int files_ = 0;        // guarded by mutex_: files written so far
};

}  // namespace rtsp_access
