#include "local_time.h"

#include <cstdio>
#include <ctime>

namespace cli {

bool ParseLocalTime(const std::string& text, int64_t* seconds) {
    std::tm tm{};
    char separator = 0;
    int consumed = 0;
    int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon,
                        &tm.tm_mday, &separator, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed);
    if (n == 6) {
        tm.tm_sec = 0;
        n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &tm.tm_year, &tm.tm_mon,
                        &tm.tm_mday, &separator, &tm.tm_hour, &tm.tm_min, &consumed);
        if (n != 6) return false;
    } else if (n != 7) {
        return false;
    }
    if ((separator != 'T' && separator != ' ') || static_cast<size_t>(consumed) != text.size())
        return false;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return false;
    *seconds = static_cast<int64_t>(t);
    return true;
}

std::string FormatLocalTime(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return "?";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

}  // namespace cli
