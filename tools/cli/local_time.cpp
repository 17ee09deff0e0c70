#include "local_time.h"

#include <cctype>
#include <cstdlib>
#include <ctime>

namespace cli {
namespace {

// A UTC offset "Z", "+HH:MM", "+HHMM" or "+HH" (or '-'), in seconds east of UTC; false when the
// text is none of them.
bool ParseOffset(const char* text, long* seconds) {
    if (text[0] == 'Z' && text[1] == '\0') {
        *seconds = 0;
        return true;
    }
    if (text[0] != '+' && text[0] != '-') return false;
    const int sign = text[0] == '-' ? -1 : 1;
    const char* p = text + 1;
    auto twoDigits = [&](int* value) {
        if (!std::isdigit(static_cast<unsigned char>(p[0])) ||
            !std::isdigit(static_cast<unsigned char>(p[1])))
            return false;
        *value = (p[0] - '0') * 10 + (p[1] - '0');
        p += 2;
        return true;
    };
    int hours = 0, minutes = 0;
    if (!twoDigits(&hours)) return false;
    if (*p == ':') ++p;
    if (*p != '\0' && !twoDigits(&minutes)) return false;
    if (*p != '\0' || hours > 23 || minutes > 59) return false;
    *seconds = sign * (hours * 3600L + minutes * 60L);
    return true;
}

}  // namespace

const char kTimeForms[] =
    "  TIME: local time, ISO 8601: 2024-03-01T08:30:00, 2024-03-01 08:30, 2024-03-01;\n"
    "  a trailing Z or +01:00 gives the offset from UTC; or seconds since 1970\n";

bool ParseLocalTime(const std::string& text, uint32_t* seconds) {
    if (text.empty()) return false;
    char* end = nullptr;
    const unsigned long plain = std::strtoul(text.c_str(), &end, 10);
    if (std::isdigit(static_cast<unsigned char>(text[0])) && end != nullptr && *end == '\0') {
        if (plain > UINT32_MAX) return false;
        *seconds = static_cast<uint32_t>(plain);
        return true;
    }
    const char* forms[] = {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M",
                           "%Y-%m-%d %H:%M", "%Y-%m-%d"};
    for (const char* form : forms) {
        std::tm tm{};
        const char* rest = strptime(text.c_str(), form, &tm);
        if (rest == nullptr) continue;
        std::time_t t = -1;
        long offset = 0;
        if (*rest == '\0') {
            tm.tm_isdst = -1;
            t = std::mktime(&tm);
        } else if (ParseOffset(rest, &offset)) {
            t = timegm(&tm);
            if (t != -1) t -= offset;
        } else {
            continue;
        }
        if (t < 0 || t > static_cast<std::time_t>(UINT32_MAX)) return false;
        *seconds = static_cast<uint32_t>(t);
        return true;
    }
    return false;
}

std::string FormatLocalTime(uint32_t seconds) {
    const std::time_t t = seconds;
    std::tm tm{};
    char text[32] = "?";
    if (localtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

}  // namespace cli
