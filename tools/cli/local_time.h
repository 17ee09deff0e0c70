// Times of the command-line client: given and shown in local time, ISO 8601
// ("2024-03-01T08:30:00"; a space may stand for the T, the seconds or the whole time of day may
// be left out; a trailing Z, +01:00, +0100 or +01 gives the time in that offset from UTC instead
// of local time); a plain number is taken as seconds since 1970.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// The accepted forms, for error messages (lines ending in '\n').
extern const char kTimeForms[];

// Seconds since 1970 of a time; false when the text is none of the forms above.
bool ParseLocalTime(const std::string& text, uint32_t* seconds);
std::string FormatLocalTime(uint32_t seconds);

}  // namespace cli
