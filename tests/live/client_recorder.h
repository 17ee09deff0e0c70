// Records what an OrvRtspClient reports: status results and frames, from its event-loop thread;
// the test thread waits on it with bounded waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "live/media_frame.h"

namespace live_test {

struct ReceivedFrame {
    int kind;
    int payloadType;
    std::vector<uint8_t> data;
    rtsp_access::FrameTiming timing;
};

class ClientRecorder {
  public:
    static void Frame(int kind, int payloadType, const uint8_t* data, int length,
                      const rtsp_access::FrameTiming* timing, void* owner) {
        auto* self = static_cast<ClientRecorder*>(owner);
        std::lock_guard<std::mutex> guard(self->m_mutex);
        self->m_frames.push_back({kind, payloadType, std::vector<uint8_t>(data, data + length),
                                  timing != nullptr ? *timing : rtsp_access::FrameTiming{}});
        self->m_changed.notify_all();
    }
    static void Status(int, int32_t* result, void* owner) {
        auto* self = static_cast<ClientRecorder*>(owner);
        std::lock_guard<std::mutex> guard(self->m_mutex);
        self->m_statuses.push_back(*result);
        if (self->m_onStatus) self->m_onStatus(*result);
        self->m_changed.notify_all();
    }

    // Runs on the event-loop thread with every status (e.g. to read the media information).
    void OnStatus(std::function<void(int)> hook) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_onStatus = std::move(hook);
    }

    std::vector<int> Statuses() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_statuses;
    }
    std::vector<ReceivedFrame> Frames() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_frames;
    }
    bool WaitForStatuses(std::size_t count, int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_statuses.size() >= count; });
    }
    // Waits until `done` (called under the lock with the frames so far) is true.
    bool WaitForFrames(const std::function<bool(const std::vector<ReceivedFrame>&)>& done,
                       int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return done(m_frames); });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_statuses;
    std::vector<ReceivedFrame> m_frames;
    std::function<void(int)> m_onStatus;
};

}  // namespace live_test
