/*
 * Reads the monotonic clock in milliseconds and sleeps for whole durations.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t TickCount() { return static_cast<uint32_t>(MonotonicMs()); }

void SleepMs(uint32_t ms) {
    // 1500 ms becomes 1 s and 500000000 ns; nanosleep refuses a nanosecond part of a full second.
    timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

}  // namespace platform
