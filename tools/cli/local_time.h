// Times of the command-line client: given and shown in local time, ISO 8601
// ("2026-12-24T22:10:00"; a space may stand for the T, seconds may be left out).
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// Seconds since the epoch of a local ISO 8601 time; false when the text is not one.
bool ParseLocalTime(const std::string& text, int64_t* seconds);
std::string FormatLocalTime(int64_t seconds);

}  // namespace cli
