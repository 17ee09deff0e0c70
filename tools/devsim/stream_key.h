// The device's stream key and its "k=" value: the key DES-encrypted (ECB) under the
// key-encryption key, then Base64. A receiver decrypts block by block, completing a last
// partial block with zero bytes and keeping the first n bytes; for a length that is not a
// multiple of 8 the key is therefore defined from random ciphertext: key = first n bytes of
// DES-decrypt(ciphertext || zeros).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace devsim {

struct StreamKey {
    std::vector<uint8_t> key;  // what packets are scrambled with (empty: no key)
    std::string encoded;       // the "k=" value
};

// `fixed` (optional) is used as the key when its length is a multiple of 8.
StreamKey makeStreamKey(std::size_t length, const std::vector<uint8_t>& fixed,
                        const std::string& keyEncryptionKey, std::mt19937& rng);

}  // namespace devsim
