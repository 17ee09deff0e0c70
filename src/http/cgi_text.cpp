/*
 * Cuts values out of device text by moving string views over it and copying just the results, and
 * passes Base64 work on to the crypto functions. The helpers are made to be chained: what GetValue
 * returns can go straight into DecimalValue. Absent input gives an empty result or 0, so a caller
 * cannot tell a missing number from a real zero.
 */
#include "http/cgi_text.h"

#include <cstring>
#include <limits>

#include "crypto/base64.h"

namespace http {

std::string Base64Encode(const uint8_t* bytes, size_t count) {
    if (bytes == nullptr) return {};
    return trelvik::crypto::base64Encode(bytes, count);
}

std::string Base64Encode(std::string_view bytes) { return trelvik::crypto::base64Encode(bytes); }

std::string GetValue(std::string_view text, std::string_view key) {
    size_t at = text.find(key);
    if (at == std::string_view::npos) return {};
    std::string_view rest = text.substr(at + key.size());
    // Without a line feed end is npos and substr takes the whole rest. A CR before the line feed
    // stays in the value.
    size_t end = rest.find('\n');
    return std::string(rest.substr(0, end));
}

std::vector<std::string> SplitText(std::string_view text, std::string_view delimiter) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    if (delimiter.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    size_t start = 0;
    // Start may equal the size: after "a;b;" it is 4, the search finds nothing, the empty tail is
    // dropped and the loop ends.
    while (start <= text.size()) {
        size_t at = text.find(delimiter, start);
        size_t end = at == std::string_view::npos ? text.size() : at;
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        if (at == std::string_view::npos) break;
        start = at + delimiter.size();
    }
    return pieces;
}

std::string_view AsText(const char* data, size_t length) {
    if (data == nullptr) return {};
    const void* nul = std::memchr(data, '\0', length);
    return std::string_view(
        data, nul == nullptr ? length : static_cast<size_t>(static_cast<const char*>(nul) - data));
}

int32_t DecimalValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    // One above the int32 maximum, so that -2147483648 can be reached; line ends for positive
    // values fall back to 2147483647.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping after each digit keeps the next multiplication by 10 far inside 64 bits,
        // however many digits follow.
        if (value > kLimit) value = kLimit;
    }
    if (negative) return static_cast<int32_t>(-value);
    return static_cast<int32_t>(value > kLimit - 1 ? kLimit - 1 : value);
}

}  // namespace http
