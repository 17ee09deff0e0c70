// Local time: the time-zone bias (UTC = local + bias) and calendar fields of a time.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Current bias in minutes: -gmtoff / 60 (negative east of UTC).
int32_t TimeZoneBiasMinutes();

// Local calendar fields of seconds since 1970; false when they cannot be computed.
bool LocalCalendar(uint32_t seconds, std::tm* out);

}  // namespace platform
