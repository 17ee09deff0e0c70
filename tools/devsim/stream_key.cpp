/*
 * Produces a matching pair of packet key and encoded ciphertext, starting from whichever side is
 * given or drawn at random.
 */
#include "devsim/stream_key.h"

#include "crypto/base64.h"
#include "crypto/des.h"

namespace devsim {

StreamKey makeStreamKey(std::size_t length, const std::vector<uint8_t>& fixed,
                        const std::string& keyEncryptionKey, std::mt19937& rng) {
    StreamKey out;
    const auto* kek = reinterpret_cast<const uint8_t*>(keyEncryptionKey.data());
    std::vector<uint8_t> cipher;
    // A fixed key of 16 bytes wins over a requested length of 12; an empty or 13-byte one is
    // ignored and random ciphertext of the requested length defines the key.
    if (!fixed.empty() && fixed.size() % trelvik::crypto::kDesBlockSize == 0) {
        cipher.resize(fixed.size());
        trelvik::crypto::desEcbEncrypt(kek, fixed.data(), fixed.size(), cipher.data());
        out.key = fixed;
    } else {
        std::uniform_int_distribution<int> byte(0, 255);
        cipher.resize(length);
        for (auto& b : cipher) b = static_cast<uint8_t>(byte(rng));
        out.key = trelvik::crypto::desEcbDecryptPadded(kek, cipher.data(), cipher.size());
    }
    out.encoded = trelvik::crypto::base64Encode(cipher.data(), cipher.size());
    return out;
}

}  // namespace devsim
