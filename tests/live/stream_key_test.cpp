/*
 * Checks how the "k=" line of a session description is found and how its value becomes a key:
 * base64 decoding, then DES in ECB mode. The search is compared with fixed offsets and with a
 * stepwise model kept here. The parsing tests encrypt known bytes and expect them back, and the
 * failure tests hand in a key that already holds bytes, so leftovers show.
 */
#include "live/stream_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "crypto/des.h"
#include "platform/debug_output.h"

namespace {

using rtsp_access::FindStreamKeyLine;
using rtsp_access::KeyEncryptionKey;
using rtsp_access::ParseStreamKey;
using rtsp_access::StreamKey;

const KeyEncryptionKey kDefaultKek = {'4', '0', '1', '2', '7', '3', '6', '4'};

// The devices' search written out step by step: strstr from offsets 0, 4, 8, ...
std::size_t ReferenceFind(const std::string& text) {
    const char* start = text.c_str();
    // The search works on a C string, so the length ends at the first NUL even when the
    // std::string goes on.
    const std::size_t length = std::strlen(start);
    std::size_t offset = 0;
    const char* match = std::strstr(start, "k=");
    while (match != nullptr) {
        // The text start is tested first, so match[-1] is never read before the buffer.
        if (match == start || match[-1] == '\n') return static_cast<std::size_t>(match - start);
        // The step counts from the last offset, not from the match, so one match can return: a
        // mid-line "k=" at 9 is found from 0, 4 and 8, and 12 passes it.
        offset += 4;
        if (offset >= length) return std::string::npos;
        match = std::strstr(start + offset, "k=");
    }
    return std::string::npos;
}

// Encrypts whole blocks (plain.size() a multiple of 8) and gives the "k=" value.
std::string EncryptedValue(const std::vector<uint8_t>& plain, const KeyEncryptionKey& kek) {
    std::vector<uint8_t> cipher(plain.size());
    const auto* key = reinterpret_cast<const uint8_t*>(kek.data());
    // ECB adds no padding, so cipher and plain text are equally long. EXPECT is used because
    // ASSERT needs a function returning void.
    EXPECT_TRUE(trelvik::crypto::desEcbEncrypt(key, plain.data(), plain.size(), cipher.data()));
    return trelvik::crypto::base64Encode(cipher.data(), cipher.size());
}

// A repeatable pattern that wraps at 256: from 0x31 it runs 0x31, 0x38, 0x3F, so a shifted or
// swapped result shows.
std::vector<uint8_t> Bytes(std::size_t n, uint8_t first) {
    std::vector<uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + 7 * i);
    return out;
}

TEST(StreamKeySearch, MatchCountsOnlyAtTextStartOrAfterLineFeed) {
    struct Case {
        const char* text;
        std::size_t expected;
    };
    const Case cases[] = {
        {"k=AAAA", 0},
        {"v=0\nk=AAAA", 4},
        {"v=0\r\nk=AAAA", 5},
        {"a=rtpmap k=x\r\nk=AAAA", 14},         // mid-line match skipped, the later line taken
        {"a=k=AAAA", std::string::npos},        // only a mid-line match
        {"abck=\nk=AAAA", 6},                   // next step (4) lies between the two matches
        {"abcdk=\nk=AAAA", std::string::npos},  // second match hidden inside one 4-byte step
        {"abcdk=\nk=AAAA\nk=BBBB", 14},         // ... and the one after it is found
        {"abk=", std::string::npos},            // next offset reaches the text length
        {"", std::string::npos},
    };
    for (const Case& c : cases) {
        const std::string text(c.text);
        SCOPED_TRACE(text);
        EXPECT_EQ(FindStreamKeyLine(text), c.expected);
        EXPECT_EQ(ReferenceFind(text), c.expected);
    }
    // The explicit length keeps the NUL inside the string; the search ends there, before the "k="
    // at offset 5.
    const std::string withNul("v=0\n\0k=AAAA", 11);
    EXPECT_EQ(FindStreamKeyLine(withNul), std::string::npos);
}

TEST(StreamKeySearch, AgreesWithStepwiseSearchOnRandomTexts) {
    // The fixed seed repeats the same texts on every run, and the small alphabet makes "k=" and
    // line feeds frequent.
    std::mt19937 random(12345);
    const char alphabet[] = {'k', '=', '\n', 'a', '\r'};
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 40, 'x');
        for (char& c : text) c = alphabet[random() % sizeof alphabet];
        ASSERT_EQ(FindStreamKeyLine(text), ReferenceFind(text)) << text;
    }
}

TEST(StreamKeyParse, DecryptsWholeBlockKeys) {
    for (std::size_t n : {8u, 16u, 24u}) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> plain = Bytes(n, 0x31);
        const std::string sdp =
            "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\nk=" + EncryptedValue(plain, kDefaultKek) +
            "\r\na=control:*\r\n";
        StreamKey key;
        EXPECT_TRUE(ParseStreamKey(sdp, kDefaultKek, &key));
        EXPECT_EQ(key, plain);
    }
}

TEST(StreamKeyParse, ValueEndsAtCrLfOrTextEndAndPaddingDecodes) {
    const std::vector<uint8_t> plain = Bytes(8, 0x41);
    const std::string value = EncryptedValue(plain, kDefaultKek);  // 8 bytes: 11 chars and "="
    // The last text below keeps 11 characters, which drops exactly the padding only if the value
    // ends in it.
    ASSERT_EQ(value.back(), '=');
    for (const std::string& sdp : {"k=" + value, "k=" + value + "\r\n", "v=0\nk=" + value + "\n",
                                   "k=" + value.substr(0, 11) + "\r\nb=AS:100"}) {
        SCOPED_TRACE(sdp);
        StreamKey key;
        EXPECT_TRUE(ParseStreamKey(sdp, kDefaultKek, &key));
        EXPECT_EQ(key, plain);
    }
}

TEST(StreamKeyParse, PartialLastBlockIsCompletedWithZeros) {
    // A 5-byte value: the decoder completes the block with three zero bytes, decrypts it and
    // keeps the first five bytes.
    const std::vector<uint8_t> cipher = {0x10, 0x32, 0x54, 0x76, 0x98};
    // The expected bytes come straight from the DES routine, independent of ParseStreamKey's own
    // padding.
    std::vector<uint8_t> padded = cipher;
    padded.resize(8, 0);
    std::vector<uint8_t> expected(8);
    const auto* kek = reinterpret_cast<const uint8_t*>(kDefaultKek.data());
    ASSERT_TRUE(trelvik::crypto::desEcbDecrypt(kek, padded.data(), 8, expected.data()));
    expected.resize(5);

    StreamKey key;
    EXPECT_TRUE(
        ParseStreamKey("k=" + trelvik::crypto::base64Encode(cipher.data(), 5), kDefaultKek, &key));
    EXPECT_EQ(key, expected);
}

TEST(StreamKeyParse, LengthLimits) {
    struct Case {
        std::size_t decodedBytes;
        bool accepted;
    };
    // 31 bytes is the longest accepted length here and 32 is refused; 1 and 31 also end in a
    // partial block.
    for (const Case& c : {Case{1, true}, Case{31, true}, Case{32, false}, Case{7500, false}}) {
        SCOPED_TRACE(c.decodedBytes);
        const std::vector<uint8_t> cipher = Bytes(c.decodedBytes, 3);
        StreamKey key = {1, 2, 3};
        const bool result = ParseStreamKey(
            "k=" + trelvik::crypto::base64Encode(cipher.data(), cipher.size()), kDefaultKek, &key);
        EXPECT_EQ(result, c.accepted);
        EXPECT_EQ(key.size(), c.accepted ? c.decodedBytes : 0u);
    }
}

TEST(StreamKeyParse, FailuresLeaveTheKeyEmpty) {
    const char* texts[] = {
        "v=0\r\na=control:*\r\n",  // no "k=" line
        "a=x k=AAAAAAAAAAA=\r\n",  // "k=" only in the middle of a line
        "v=0\nk=",                 // no value
        "v=0\nk=A",                // one character
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        StreamKey key = {9, 9, 9};
        EXPECT_FALSE(ParseStreamKey(text, kDefaultKek, &key));
        EXPECT_TRUE(key.empty());
    }
}

TEST(StreamKeyParse, UsesTheGivenKeyEncryptionKey) {
    const KeyEncryptionKey other = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    const std::vector<uint8_t> plain = Bytes(8, 0x55);
    const std::string sdp = "k=" + EncryptedValue(plain, other);
    StreamKey key;
    ASSERT_TRUE(ParseStreamKey(sdp, other, &key));
    EXPECT_EQ(key, plain);
    // A wrong key-encryption key is not detected: the call still returns true, with other bytes.
    ASSERT_TRUE(ParseStreamKey(sdp, kDefaultKek, &key));
    EXPECT_NE(key, plain);
}

// CaptureLine ignores its context argument and finds the test's local list through this pointer,
// so it must be set while the sink is installed.
std::vector<std::string>* g_lines = nullptr;
void CaptureLine(int, const char* line, void*) { g_lines->push_back(line); }

TEST(StreamKeyParse, WritesNoLogLine) {
    std::vector<std::string> lines;
    g_lines = &lines;
    platform::SetLogSink(&CaptureLine, static_cast<int>(platform::LogLevel::kDebug), nullptr);
    StreamKey key;
    ParseStreamKey("v=0\nk=" + EncryptedValue(Bytes(8, 0x61), kDefaultKek), kDefaultKek, &key);
    // The call above succeeds and this one fails on a one-character value, so both outcomes must
    // stay silent.
    ParseStreamKey("a=k=AAAA\nk=A", kDefaultKek, &key);
    // The sink goes first, since a line arriving after g_lines is null would be written through a
    // null pointer.
    platform::SetLogSink(nullptr, static_cast<int>(platform::LogLevel::kError), nullptr);
    g_lines = nullptr;
    EXPECT_TRUE(lines.empty());
}

}  // namespace
