// Local time: the time-zone bias (UTC = local + bias) and calendar fields of a time, from the
// host's zone (TZ and the system's zone data). A zone with daylight saving time has a bias that
// depends on the time, so every conversion takes the bias at the time it converts.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Current bias in minutes: -gmtoff / 60 (negative east of UTC).
int32_t TimeZoneBiasMinutes();
// Bias in seconds at the moment t (seconds since 1970); 0 when it cannot be computed.
int32_t TimeZoneBiasSecondsAt(int64_t t);

// The local wall-clock time of t, counted as seconds since 1970 as if it were UTC: t - bias(t).
int64_t LocalWallTime(int64_t t);
// The moment whose local wall-clock time is wall (the inverse of LocalWallTime). A wall time
// that a change of the clock skips or repeats gives one of the moments next to it.
int64_t MomentOfLocalWallTime(int64_t wall);

// Local calendar fields of seconds since 1970; false when they cannot be computed.
bool LocalCalendar(uint32_t seconds, std::tm* out);

}  // namespace platform
