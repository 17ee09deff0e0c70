// Text helpers shared by every HTTP request of the library: Base64, the key/value reader of
// response bodies and the splitter of device pages. Plain functions on byte ranges, safe from
// any thread, fuzzed directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// Standard Base64: groups of three bytes give four characters; a remainder of one byte gives two
// characters and "==", of two bytes three characters and "="; no line breaks.
std::string Base64Encode(const uint8_t* bytes, size_t count);
std::string Base64Encode(std::string_view bytes);

// The characters after the first occurrence of key (the key carries its "=", as in "netip=") up
// to, not including, the next line feed or the end of the text; empty when the key is absent.
std::string GetValue(std::string_view text, std::string_view key);

// The pieces between occurrences of delimiter, in order, without it; empty pieces are dropped.
// An empty text, or an empty delimiter with an empty text, gives no pieces; an empty delimiter
// gives the whole text as one piece.
std::vector<std::string> SplitText(std::string_view text, std::string_view delimiter);

// A received buffer as text: the bytes up to the first NUL (the answer is handled as C text).
std::string_view AsText(const char* data, size_t length);

// The decimal value at the start of text (leading blanks, a sign, digits), 0 when there is none;
// saturates at the int32 range instead of overflowing.
int32_t DecimalValue(std::string_view text);

}  // namespace http
