// MyUsageEnvironment: the environment of one OrvRtspClient on our RTSP stack. Besides what the
// stack keeps there (event loop, result message), it holds the client's status report: an error
// that the stack reports through the environment (socket connect, send or receive failures) is
// reported as status -1 once, after which the environment forgets the callback, so one client
// reports such errors at most once. Used on the thread of the client's event loop (which other
// clients share); configured before the client starts.
#pragma once

#include <cstdint>
#include <string>

#include "rtsp/environment.h"

namespace rtsp_access {

// Status report of the live path: (0, pointer to the result: 0 success, -1 failure, owner).
using StatusCallback = void (*)(int reserved, int32_t* result, void* owner);

class MyUsageEnvironment : public rtsp::Environment {
  public:
    explicit MyUsageEnvironment(rtsp::EventLoop& loop) : rtsp::Environment(loop) {}

    void SetStatusCallback(StatusCallback callback, void* owner) {
        m_statusCallback = callback;
        m_owner = owner;
    }
    bool HasStatusCallback() const { return m_statusCallback != nullptr; }

    // Keeps the message and reports -1 through the status callback, once.
    void reportError(int errorNumber, const std::string& message) override;

    // The socket layer's last error on this thread.
    int GetErrno() const;
    // The errno of the last error reported through the environment, 0 before any.
    int LastReportedError() const { return m_lastReportedError; }

  private:
    int m_lastReportedError = 0;
    StatusCallback m_statusCallback = nullptr;
    void* m_owner = nullptr;
};

}  // namespace rtsp_access
