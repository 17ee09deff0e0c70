#include "platform/poller.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

Poller::Poller() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {}

Poller::~Poller() {
    if (fd_ >= 0) ::close(fd_);
}

bool Poller::watch(SocketHandle socket, bool wantWrite) {
    epoll_event event{};
    event.events = EPOLLIN | (wantWrite ? EPOLLOUT : 0u);
    event.data.fd = socket;
    // A change first: a number the kernel does not know (new, or reused after a close) is added.
    if (::epoll_ctl(fd_, EPOLL_CTL_MOD, socket, &event) == 0) return true;
    return errno == ENOENT && ::epoll_ctl(fd_, EPOLL_CTL_ADD, socket, &event) == 0;
}

void Poller::remove(SocketHandle socket) { ::epoll_ctl(fd_, EPOLL_CTL_DEL, socket, nullptr); }

int Poller::wait(Event* events, size_t capacity, int timeoutMs) {
    constexpr size_t kMostAtOnce = 256;
    epoll_event ready[kMostAtOnce];
    const int most = static_cast<int>(capacity < kMostAtOnce ? capacity : kMostAtOnce);
    const int n = ::epoll_wait(fd_, ready, most, timeoutMs < 0 ? -1 : timeoutMs);
    if (n < 0) return errno == EINTR ? 0 : -1;
    for (int i = 0; i < n; ++i) {
        events[i].socket = ready[i].data.fd;
        events[i].readable = (ready[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0;
        events[i].writable = (ready[i].events & EPOLLOUT) != 0;
    }
    return n;
}

AlarmTimer::AlarmTimer() : fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}

AlarmTimer::~AlarmTimer() {
    if (fd_ >= 0) ::close(fd_);
}

void AlarmTimer::Arm(int ms) {
    if (fd_ < 0) return;
    itimerspec spec{};
    spec.it_value.tv_sec = ms / 1000;
    spec.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    ::timerfd_settime(fd_, 0, &spec, nullptr);
}

void AlarmTimer::Disarm() {
    if (fd_ < 0) return;
    itimerspec spec{};
    ::timerfd_settime(fd_, 0, &spec, nullptr);
}

void AlarmTimer::Clear() {
    uint64_t expirations = 0;
    if (fd_ >= 0) {
        ssize_t r = ::read(fd_, &expirations, sizeof expirations);
        (void)r;
    }
}

}  // namespace platform
