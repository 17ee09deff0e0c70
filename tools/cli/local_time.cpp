/*
 * Converts between local-time text and seconds since 1970. ParseLocalTime tries a plain number
 * first, then a list of date forms, each of which must use up the whole text. FormatLocalTime
 * writes the first of those forms.
 */
#include "local_time.h"

#include <cstdlib>
#include <ctime>

namespace cli {

bool ParseLocalTime(const std::string& text, uint32_t* seconds) {
    if (text.empty()) return false;
    char* end = nullptr;
    const unsigned long plain = std::strtoul(text.c_str(), &end, 10);
    if (end != nullptr && *end == '\0') {
        *seconds = static_cast<uint32_t>(plain);
        return true;
    }
    const char* forms[] = {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M",
                           "%Y-%m-%d %H:%M", "%Y-%m-%d"};
    for (const char* form : forms) {
        std::tm tm{};
        const char* rest = strptime(text.c_str(), form, &tm);
        if (rest == nullptr || *rest != '\0') continue;
        // Lets mktime work out whether daylight saving applies on that date; the zero from the
        // initialiser would declare standard time and shift summer times.
        tm.tm_isdst = -1;
        const std::time_t t = std::mktime(&tm);
        if (t < 0) return false;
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
