#include "crypto/sha256.h"

#include <openssl/evp.h>

namespace trelvik::crypto {

std::array<uint8_t, 32> sha256(const uint8_t* data, std::size_t length) {
    std::array<uint8_t, 32> digest{};
    unsigned int size = 0;
    EVP_Digest(data, length, digest.data(), &size, EVP_sha256(), nullptr);
    return digest;
}

std::string sha256Hex(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    const auto digest = sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    std::string out;
    out.reserve(64);
    for (uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace trelvik::crypto
