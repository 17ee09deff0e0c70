// Poller: waits for readiness of many sockets at once, with the set kept in the kernel (epoll),
// so that a wait costs by the sockets that are ready, not by all that are watched: the event
// loop of many clients waits here. Level-triggered: a socket stays ready until it was read (or
// written) enough. A socket must be removed before it is closed.
//
// Threads: one thread uses it (the event loop's); it owns its kernel handle.
#pragma once

#include <cstddef>

#include "platform/socket.h"

namespace platform {

class Poller {
  public:
    Poller();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    bool valid() const { return fd_ >= 0; }

    // Watches the socket for reading (and writing when asked), or changes what it is watched
    // for; false when the system refused it.
    bool watch(SocketHandle socket, bool wantWrite);
    void remove(SocketHandle socket);

    struct Event {
        SocketHandle socket;
        bool readable;  // read readiness, error or hang-up
        bool writable;
    };
    // Waits at most timeoutMs (negative: without limit) and fills up to `capacity` events; the
    // number filled, 0 on time-out or a signal, -1 on error.
    int wait(Event* events, size_t capacity, int timeoutMs);

  private:
    int fd_ = -1;
};

// A one-shot kernel timer a Poller can wait on (a timerfd): it becomes readable once it expires,
// until Clear. Arm and Disarm are one system call each and wake nobody, so a thread may arm it
// around every stretch of work that another thread must notice only when it runs long.
//
// Threads: Arm and Disarm from one thread, Clear from the thread that waits on it; it owns its
// kernel handle.
class AlarmTimer {
  public:
    AlarmTimer();
    ~AlarmTimer();
    AlarmTimer(const AlarmTimer&) = delete;
    AlarmTimer& operator=(const AlarmTimer&) = delete;

    bool valid() const { return fd_ >= 0; }
    SocketHandle handle() const { return fd_; }
    // Expires `ms` milliseconds from now (an earlier arming is replaced).
    void Arm(int ms);
    void Disarm();
    // Takes the expiry, so that the handle is no longer readable.
    void Clear();

  private:
    int fd_ = -1;
};

}  // namespace platform
