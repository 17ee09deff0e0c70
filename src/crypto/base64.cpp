/*
 * Packs bytes into a 32-bit value and slices it into 6-bit indexes for encoding, or gathers 6-bit
 * values and slices them into bytes for decoding. Encoding looks characters up in kAlphabet while
 * decodeChar inverts that table with range tests, so the two must change together. No state
 * outlives a call.
 */
#include "crypto/base64.h"

namespace trelvik::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int decodeChar(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64Encode(const uint8_t* data, std::size_t length) {
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters, the exact padded
    // length.
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // The first byte goes on top, so "Man" becomes 0x4D616E, which splits into 19, 22, 5, 46
        // and gives "TWFu".
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = length - i;
    if (rest == 1) {
        const uint32_t v = uint32_t{data[i]} << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64Encode(std::string_view bytes) {
    return base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::vector<uint8_t> base64Decode(std::string_view text) {
    std::vector<uint8_t> out;
    // The extra 2 covers a final group of 3 characters without padding, which the division drops.
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int held = 0;  // characters in the current group
    for (char c : text) {
        const int v = decodeChar(c);
        if (v < 0) break;  // "=" or any character outside the alphabet ends the value
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++held == 4) {
            out.push_back(static_cast<uint8_t>(acc >> 16));
            out.push_back(static_cast<uint8_t>(acc >> 8));
            out.push_back(static_cast<uint8_t>(acc));
            acc = 0;
            held = 0;
        }
    }
    if (held == 2) {
        // Two characters hold 12 bits, the low 4 being filler: "TQ" gives 19 * 64 + 16 = 1232, and
        // 1232 >> 4 is 77, "M".
        out.push_back(static_cast<uint8_t>(acc >> 4));
    } else if (held == 3) {
        // Three characters hold 18 bits: two bytes and 2 filler bits, which the shifts drop.
        out.push_back(static_cast<uint8_t>(acc >> 10));
        out.push_back(static_cast<uint8_t>(acc >> 2));
    }
    return out;
}

}  // namespace trelvik::crypto
