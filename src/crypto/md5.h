// MD5 (RFC 1321), for HTTP/RTSP Digest authentication only. Plain functions, thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trelvik::crypto {

std::array<uint8_t, 16> md5(const uint8_t* data, std::size_t length);

// The digest as 32 lower-case hexadecimal characters (the form Digest authentication uses).
std::string md5Hex(std::string_view text);

}  // namespace trelvik::crypto
