// An event loop of the RTSP stack: waits on the sockets registered with it (a Poller: the cost of
// a wait grows with the sockets that are ready, not with all of them) and runs timers and
// posted handlers, until a watch flag becomes non-zero. One loop may serve many clients (a
// LoopPool runs a few loops, one thread each); it must outlive every environment, client,
// session, source and sink made on it.
//
// Threads: everything registered here runs on the thread that runs the loop (run or runOnce),
// and every member is for that thread only, except wake(), post() and call(), which any thread
// may call (wake and post end the current wait at once, so a stop never waits for a socket event
// or a timer). A round holds the loop's run lock: a thread that serves the loop between its
// rounds (a LoopPool thread running the turns its round kept, ServeScope) may take that lock in
// call() to run a handler at once, and a thread that takes the loop over from one stuck there
// waits for the lock before its first round, so the loop's state is never used by two threads.
//
// Fairness: each round runs the handlers of the sockets that were ready (each handler does a
// bounded amount of work: one read of its buffer's size for a connection), then the timers due
// when the round began, then the handlers posted before it; a timer or posted handler that
// schedules or posts again waits for the next round, so neither can starve the sockets, and no
// socket is served twice before every other ready socket was served once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/poller.h"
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

    // False when the wake-up event or the poller could not be made.
    bool valid() const { return wake_.valid() && poller_.valid(); }

    // Runs handlers until `watch` is non-zero (checked before every wait, so after the handlers
    // that one wait made ready). Returns at once when it is non-zero already.
    void run(const std::atomic<char>& watch);

    // Any thread: ends the current wait now. Call it after setting the watch flag.
    void wake();
    // Any thread: runs `handler` once on the loop's thread, in its next round (posted handlers
    // run in the order they were posted), and wakes the loop. A handler posted to a loop that no
    // thread runs waits until one does.
    void post(Handler handler);
    // True on the thread that runs the loop now (inside run or runOnce).
    bool onLoopThread() const;
    // Runs `handler` on the loop's thread and returns once it ran: inline when called on the
    // loop's thread (or on a thread that serves it, between rounds, while no other thread runs
    // one), else posted and waited for, without a time limit: the loop must be running on another
    // thread, and the handler must not wait for the caller.
    void call(const Handler& handler);

    // Marks the calling thread as one that serves this loop while it lives (see call()).
    class ServeScope {
      public:
        explicit ServeScope(const EventLoop& loop);
        ~ServeScope();
        ServeScope(const ServeScope&) = delete;
        ServeScope& operator=(const ServeScope&) = delete;

      private:
        const EventLoop* previous_;
    };
    // True on a thread inside a ServeScope of any loop.
    static bool ServingThread();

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
    void runPosted();

    void updatePoller(platform::SocketHandle socket, const Watch& watch);

    platform::WakeEvent wake_;
    platform::Poller poller_;
    std::unordered_map<platform::SocketHandle, Watch> watches_;
    // Due time (ms of the monotonic clock) and token -> handler; token -> due time.
    std::map<std::pair<uint64_t, TimerToken>, Handler> timers_;
    std::map<TimerToken, uint64_t> timerDue_;
    TimerToken nextToken_ = 1;
    std::vector<platform::Poller::Event> ready_;
    std::atomic<std::thread::id> runner_{};  // the thread inside run/runOnce, else none
    std::mutex runMutex_;                    // held by a round, or by a call() run between them
    std::mutex postedMutex_;
    std::vector<Handler> posted_;  // guarded by postedMutex_
    std::vector<Handler> running_;
};

}  // namespace rtsp
