// The stream key of a scrambled live stream. Devices put it in their session description as a
// "k=" line: Base64 text of the key, DES-ECB encrypted with the 8-character key-encryption key.
// Plain functions on the description text; the RTSP client calls them on its event-loop thread.
// The decrypted key is never written to a log line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace rtsp_access {

// A decoded key of this many bytes or more is refused (the key stays empty).
constexpr std::size_t kStreamKeyLimit = 32;
// Base64 characters that decode to kStreamKeyLimit + 1 bytes: decoding more can only confirm
// that the key is too long.
constexpr std::size_t kStreamKeyTextLimit = 44;

using StreamKey = std::vector<uint8_t>;
using KeyEncryptionKey = std::array<char, 8>;

// Offset of the "k=" that the key parse takes, or npos. A match counts only at the start of the
// text or right after a line feed; after a match that does not count the search starts again at
// the next multiple of 4 bytes from the text start (the devices' own rule: two matches within one
// 4-byte step hide the second), and gives up once that offset reaches the text length. The text
// ends at its first NUL byte, as a C string would.
std::size_t FindStreamKeyLine(std::string_view description);

// Clears *key, then reads the key from the first counting "k=" line: its value (up to CR LF or
// the end) decoded as Base64, refused when 32 bytes or more, decrypted block by block (a last
// partial block completed with zero bytes, the first n decrypted bytes kept). True when a "k="
// value of at least two characters was found and its decoded length was accepted.
bool ParseStreamKey(std::string_view description, const KeyEncryptionKey& kek, StreamKey* key);

}  // namespace rtsp_access
