#include "platform/timezone.h"

namespace platform {

int32_t TimeZoneBiasMinutes() { return TimeZoneBiasSecondsAt(std::time(nullptr)) / 60; }

int32_t TimeZoneBiasSecondsAt(int64_t t) {
    const std::time_t at = static_cast<std::time_t>(t);
    std::tm local{};
    if (localtime_r(&at, &local) == nullptr) return 0;
    return static_cast<int32_t>(-local.tm_gmtoff);
}

int64_t LocalWallTime(int64_t t) { return t - TimeZoneBiasSecondsAt(t); }

int64_t MomentOfLocalWallTime(int64_t wall) {
    // The bias near the wall time first, then the bias at the moment that gives: one step
    // settles it except inside the hour a change skips or repeats.
    const int64_t guess = wall + TimeZoneBiasSecondsAt(wall);
    return wall + TimeZoneBiasSecondsAt(guess);
}

bool LocalCalendar(uint32_t seconds, std::tm* out) {
    std::time_t t = static_cast<std::time_t>(seconds);
    return out != nullptr && localtime_r(&t, out) != nullptr;
}

}  // namespace platform
