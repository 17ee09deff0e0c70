/*
 * Breaks times down through localtime_r, which fills the caller's own tm, not a shared one.
 */
#include "platform/timezone.h"

namespace platform {

int32_t TimeZoneBiasMinutes() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    // An offset of 3600 seconds gives -60.
    return static_cast<int32_t>(-local.tm_gmtoff / 60);
}

bool LocalCalendar(uint32_t seconds, std::tm* out) {
    std::time_t t = static_cast<std::time_t>(seconds);
    return out != nullptr && localtime_r(&t, out) != nullptr;
}

}  // namespace platform
