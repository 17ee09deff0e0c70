// Single DES (FIPS 46-3) on 8-byte blocks in ECB mode. The key is 8 bytes; its parity bits
// (the low bit of each byte) are ignored, as DES does. Stateless and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace trelvik::crypto {

constexpr std::size_t kDesBlockSize = 8;

using DesBlock = std::array<uint8_t, kDesBlockSize>;
using DesKey = std::array<uint8_t, kDesBlockSize>;

// The 16 round subkeys (48 bits each, in the low bits) of one key.
class DesKeySchedule {
  public:
    explicit DesKeySchedule(const uint8_t key[kDesBlockSize]);

    void encryptBlock(const uint8_t in[kDesBlockSize], uint8_t out[kDesBlockSize]) const;
    void decryptBlock(const uint8_t in[kDesBlockSize], uint8_t out[kDesBlockSize]) const;

  private:
    void crypt(const uint8_t in[kDesBlockSize], uint8_t out[kDesBlockSize], bool decrypt) const;
    std::array<uint64_t, 16> subkeys_{};
};

// ECB over whole blocks. The length must be a multiple of 8; otherwise nothing is written and
// false is returned. In and out may be the same buffer.
bool desEcbEncrypt(const uint8_t key[kDesBlockSize], const uint8_t* in, std::size_t length,
                   uint8_t* out);
bool desEcbDecrypt(const uint8_t key[kDesBlockSize], const uint8_t* in, std::size_t length,
                   uint8_t* out);

// Decrypts any length: the last partial block is completed with zero bytes before decryption
// and only the first `length` decrypted bytes are returned.
std::vector<uint8_t> desEcbDecryptPadded(const uint8_t key[kDesBlockSize], const uint8_t* in,
                                         std::size_t length);

}  // namespace trelvik::crypto
