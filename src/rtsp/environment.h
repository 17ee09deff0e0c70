// The environment that a client, its sessions and sinks share: the event loop, the last result
// message and the error hook. Socket connect, send and receive failures of the RTSP connection
// and of the RTP/RTCP sockets are reported through reportError (the hook runs on the loop's
// thread). Owned by the user of the stack; it must outlive everything made on it.
#pragma once

#include <functional>
#include <string>

#include "rtsp/event_loop.h"

namespace rtsp {

class Environment {
  public:
    // errorNumber: the socket layer's error (errno), message: what failed (never credentials).
    using ErrorHook = std::function<void(int errorNumber, const std::string& message)>;

    explicit Environment(EventLoop& loop) : loop_(loop) {}
    virtual ~Environment() = default;
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    EventLoop& loop() { return loop_; }

    // Replaces the hook; a null hook drops reports.
    void setErrorHook(ErrorHook hook) { errorHook_ = std::move(hook); }
    // Sets the result message and calls the hook (a copy of it, so the hook may clear itself).
    virtual void reportError(int errorNumber, const std::string& message);

    void setResultMessage(std::string message) { resultMessage_ = std::move(message); }
    const std::string& resultMessage() const { return resultMessage_; }

  private:
    EventLoop& loop_;
    ErrorHook errorHook_;
    std::string resultMessage_;
};

}  // namespace rtsp
