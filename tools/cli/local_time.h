// Times of the command-line client: given and shown in local time, ISO 8601
// ("2024-03-01T08:30:00"; a space may stand for the T, the seconds or the whole time of day may
// be left out); a plain number is taken as seconds since 1970.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// Seconds since 1970 of a local time; false when the text is none of the forms above.
bool ParseLocalTime(const std::string& text, uint32_t* seconds);
std::string FormatLocalTime(uint32_t seconds);

}  // namespace cli
