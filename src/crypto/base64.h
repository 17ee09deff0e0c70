// Base64 with the standard alphabet of RFC 4648 ("A-Z a-z 0-9 + /", "=" padding, no line
// breaks). Plain functions, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trelvik::crypto {

// Groups of three bytes give four characters; a remainder of one byte gives two characters and
// "==", of two bytes three characters and "=".
std::string base64Encode(const uint8_t* data, std::size_t length);
std::string base64Encode(std::string_view bytes);

// Decodes up to the first "=" or the first character outside the alphabet (a CR ends a value,
// for example). A final group of 2 or 3 characters gives 1 or 2 bytes; a lone final character
// gives none.
std::vector<uint8_t> base64Decode(std::string_view text);

}  // namespace trelvik::crypto
