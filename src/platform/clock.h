// Time for the whole library: the 32-bit millisecond tick count (intervals are unsigned
// differences, so a wrap after 49 days is harmless), a 64-bit monotonic clock and sleeping.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of CLOCK_MONOTONIC truncated to 32 bits.
uint32_t TickCount();

// Milliseconds elapsed since `start`, correct across a wrap of the tick count.
inline uint32_t TicksSince(uint32_t start) { return TickCount() - start; }

// Milliseconds of CLOCK_MONOTONIC, not truncated.
uint64_t MonotonicMs();

void SleepMs(uint32_t ms);

}  // namespace platform
