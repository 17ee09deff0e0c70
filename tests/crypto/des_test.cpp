/*
 * Checks DES on single blocks against known answers, then the rules around it: which key bits
 * count, how longer data is split, and what happens to a length that is not a multiple of 8. The
 * plain ECB calls refuse such a length, while the padded decrypt accepts it, so its expected
 * result is worked out with the plain call on a filled-up copy.
 */
#include "crypto/des.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trelvik::crypto::desEcbDecrypt;
using trelvik::crypto::desEcbDecryptPadded;
using trelvik::crypto::desEcbEncrypt;

// Takes two digits per byte; an odd last digit is dropped, and std::stoul throws on a pair that
// doesn't start with a hex digit.
std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Published known-answer values (FIPS 46 worked example, NIST SP 800-17 tables, classic sets).
const Vector kVectors[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
};

TEST(Des, KnownAnswersEncryptAndDecrypt) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.key);
        const auto key = hex(v.key), plain = hex(v.plain), cipher = hex(v.cipher);
        std::vector<uint8_t> out(8);
        ASSERT_TRUE(desEcbEncrypt(key.data(), plain.data(), 8, out.data()));
        EXPECT_EQ(out, cipher);
        ASSERT_TRUE(desEcbDecrypt(key.data(), cipher.data(), 8, out.data()));
        EXPECT_EQ(out, plain);
    }
}

TEST(Des, ParityBitsOfTheKeyAreIgnored) {
    auto key = hex("133457799BBCDFF1");
    // Flips the lowest bit of each key byte, the parity bit, which takes no part in the cipher;
    // the expected result is therefore that of the unchanged key.
    for (auto& b : key) b ^= 1;
    const auto plain = hex("0123456789ABCDEF");
    std::vector<uint8_t> out(8);
    ASSERT_TRUE(desEcbEncrypt(key.data(), plain.data(), 8, out.data()));
    EXPECT_EQ(out, hex("85E813540F0AB405"));
}

TEST(Des, EcbWorksBlockByBlockInPlace) {
    const auto key = hex("133457799BBCDFF1");
    std::vector<uint8_t> data = hex("0123456789ABCDEF0123456789ABCDEF");
    // Input and output are the same buffer. The two equal blocks must give equal results, which
    // shows that nothing is chained from one block to the next.
    ASSERT_TRUE(desEcbEncrypt(key.data(), data.data(), data.size(), data.data()));
    EXPECT_EQ(data, hex("85E813540F0AB40585E813540F0AB405"));
    ASSERT_TRUE(desEcbDecrypt(key.data(), data.data(), data.size(), data.data()));
    EXPECT_EQ(data, hex("0123456789ABCDEF0123456789ABCDEF"));
}

TEST(Des, EcbRejectsPartialBlocks) {
    const auto key = hex("133457799BBCDFF1");
    // 12 bytes are one and a half blocks. The 0x55 filling shows that a refused call writes
    // nothing, not even the first whole block.
    std::vector<uint8_t> data(12, 0xAA), out(12, 0x55);
    EXPECT_FALSE(desEcbEncrypt(key.data(), data.data(), data.size(), out.data()));
    EXPECT_FALSE(desEcbDecrypt(key.data(), data.data(), data.size(), out.data()));
    EXPECT_EQ(out, std::vector<uint8_t>(12, 0x55));
}

TEST(Des, PaddedDecryptCompletesTheLastBlockWithZeros) {
    const std::string kek = "40127364";
    const auto* key = reinterpret_cast<const uint8_t*>(kek.data());
    const std::vector<uint8_t> cipher = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                         0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD};
    const auto got = desEcbDecryptPadded(key, cipher.data(), cipher.size());
    ASSERT_EQ(got.size(), cipher.size());
    std::vector<uint8_t> full(cipher);
    // Repeats the padding by hand: 13 bytes are filled with three zeros to 16, decrypted as two
    // blocks, and the result is cut back to 13.
    full.resize(16, 0);
    std::vector<uint8_t> expect(16);
    ASSERT_TRUE(desEcbDecrypt(key, full.data(), full.size(), expect.data()));
    expect.resize(cipher.size());
    EXPECT_EQ(got, expect);
    // A null pointer is accepted when the length is 0.
    EXPECT_TRUE(desEcbDecryptPadded(key, nullptr, 0).empty());
}

}  // namespace
