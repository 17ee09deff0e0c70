// The event loop of one RTSP client: waits with poll on the sockets registered with it and runs
// timers, until a watch flag becomes non-zero. Everything registered here runs on the thread that
// calls run(); only wake() may be called from another thread (it ends the current wait at once, so
// a stop never waits for a socket event or a timer). One loop per client; it must outlive every
// environment, client, session, source and sink made on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/socket.h"

namespace rtsp {

// A scheduled timer; 0 is never a live token.
using TimerToken = uint64_t;

class EventLoop {
  public:
    using Handler = std::function<void()>;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // False when the wake-up event could not be made (the loop then cannot be woken early).
    bool valid() const { return wake_.valid(); }

    // Runs handlers until `watch` is non-zero (checked before every wait, so after the handlers
    // that one wait made ready). Returns at once when it is non-zero already.
    void run(const std::atomic<char>& watch);

    // Any thread: ends the current wait now. Call it after setting the watch flag.
    void wake();

    // Runs `handler` once, `delayUs` microseconds from now (at millisecond resolution).
    TimerToken schedule(int64_t delayUs, Handler handler);
    // Cancels a timer that has not run yet; clears the token. A stale token is ignored.
    void cancel(TimerToken& token);

    // Calls `onReadable` whenever the socket is readable (or has an error or hang-up).
    // Replaces an earlier registration of the same socket.
    void watchReadable(platform::SocketHandle socket, Handler onReadable);
    // Calls `onWritable` whenever the socket is writable, until cleared with a null handler.
    void watchWritable(platform::SocketHandle socket, Handler onWritable);
    // Removes every handler of the socket; safe inside one of its handlers.
    void unwatch(platform::SocketHandle socket);

    // One wait and the handlers that became due; for tests and for run().
    void runOnce(int maxWaitMs);

  private:
    struct Watch {
        std::shared_ptr<Handler> onReadable;
        std::shared_ptr<Handler> onWritable;
    };
    int msUntilNextTimer() const;
    void runDueTimers();

    platform::WakeEvent wake_;
    std::map<platform::SocketHandle, Watch> watches_;
    // Due time (ms of the monotonic clock) and token -> handler; token -> due time.
    std::map<std::pair<uint64_t, TimerToken>, Handler> timers_;
    std::map<TimerToken, uint64_t> timerDue_;
    TimerToken nextToken_ = 1;
    std::vector<platform::PollEntry> pollScratch_;
};

}  // namespace rtsp
