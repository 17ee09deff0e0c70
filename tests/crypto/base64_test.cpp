/*
 * Checks the Base64 encoder and decoder against known pairs, then against each other. The decoder
 * has no error result: it returns what it decoded before the first character it can't use, so the
 * tests compare bytes, not a status.
 */
#include "crypto/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trelvik::crypto::base64Decode;
using trelvik::crypto::base64Encode;

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(base64Encode(plain), encoded);
        EXPECT_EQ(base64Decode(encoded), bytes(plain));
    }
}

TEST(Base64, DecoderStopsAtPaddingOrForeignCharacter) {
    // Each character carries 6 bits and only whole bytes come out: two left over hold 12 bits and
    // give one byte, three hold 18 and give two, one gives none.
    const std::pair<const char*, const char*> cases[] = {
        {"Zm9vYmFy\r\nZm9v", "foobar"},  // CR ends the value
        {"Zm9v=Zm9v", "foo"},            // "=" ends it even mid-text
        {"Zm9v YmFy", "foo"},            // a blank ends it
        {"Zm9vYg", "foob"},              // unpadded final pair gives one byte
        {"Zm9vYmE", "fooba"},            // unpadded final triple gives two bytes
        {"Zm9vY", "foo"},                // a lone final character gives nothing
        {"-Zm9v", ""},
    };
    for (const auto& [encoded, plain] : cases) {
        SCOPED_TRACE(encoded);
        EXPECT_EQ(base64Decode(encoded), bytes(plain));
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    // These lengths leave remainders 2, 0 and 1 modulo 3, covering each padding case; 254 bytes
    // become 340 characters.
    for (std::size_t len : {254u, 255u, 256u}) {
        const std::string text = base64Encode(all.data(), len);
        EXPECT_EQ(text.size(), (len + 2) / 3 * 4);
        EXPECT_EQ(base64Decode(text), std::vector<uint8_t>(all.begin(), all.begin() + len));
    }
    // These high bytes bring both "+" and "/" into the text.
    EXPECT_EQ(base64Encode(all.data() + 0xF8, 8), "+Pn6+/z9/v8=");
}

}  // namespace
