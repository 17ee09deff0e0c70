// SHA-256 (FIPS 180-4) on the system's OpenSSL, for Digest authentication (RFC 7616) and
// certificate fingerprints. Plain functions, thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trelvik::crypto {

std::array<uint8_t, 32> sha256(const uint8_t* data, std::size_t length);

// The digest as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::string_view text);

}  // namespace trelvik::crypto
