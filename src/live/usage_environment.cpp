/*
 * Hands a stack error to the base class, records its number and sends the owner result -1.
 */
#include "live/usage_environment.h"

#include "platform/socket.h"

namespace rtsp_access {

void MyUsageEnvironment::reportError(int errorNumber, const std::string& message) {
    rtsp::Environment::reportError(errorNumber, message);
    m_lastReportedError = errorNumber;
    // Copied and cleared before the call, so an error raised inside the callback finds none.
    StatusCallback callback = m_statusCallback;
    void* owner = m_owner;
    m_statusCallback = nullptr;
    m_owner = nullptr;
    if (callback != nullptr) {
        int32_t result = -1;
        callback(0, &result, owner);
    }
}

int MyUsageEnvironment::GetErrno() const { return platform::LastSocketError(); }

}  // namespace rtsp_access
