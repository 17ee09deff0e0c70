/*
 * Finds the "k=" line of a session description and turns its value into the stream key: the text
 * is base64-decoded, then decrypted with DES in ECB mode under the key-encryption key. Both
 * functions cut the description at its first NUL, so the offset found by one fits the view the
 * other slices. The key is cleared first and stays empty on failure.
 */
#include "live/stream_key.h"

#include <cstring>

#include "crypto/base64.h"
#include "crypto/des.h"

namespace rtsp_access {
namespace {

constexpr std::string_view kKeyTag = "k=";
constexpr std::size_t kSearchStep = 4;

std::string_view AsCString(std::string_view text) {
    const std::size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

}  // namespace

std::size_t FindStreamKeyLine(std::string_view description) {
    const std::string_view text = AsCString(description);
    std::size_t offset = 0;
    while (true) {
        const std::size_t match = text.find(kKeyTag, offset);
        if (match == std::string_view::npos) return std::string_view::npos;
        // Only a tag at the start of a line counts. In "a=k=1" the match at 2 follows "=", so the
        // search resumes at 4 and finds nothing.
        if (match == 0 || text[match - 1] == '\n') return match;
        // Every further step of 4 up to the match finds the same match again; the first offset
        // past it is the next multiple of 4 above it.
        offset = (match / kSearchStep + 1) * kSearchStep;
        if (offset >= text.size()) return std::string_view::npos;
    }
}

bool ParseStreamKey(std::string_view description, const KeyEncryptionKey& kek, StreamKey* key) {
    if (key == nullptr) return false;
    key->clear();
    const std::string_view text = AsCString(description);
    const std::size_t match = FindStreamKeyLine(text);
    if (match == std::string_view::npos) return false;
    std::string_view value = text.substr(match + kKeyTag.size());
    if (value.size() < 2) return false;
    const std::size_t lineEnd = value.find("\r\n");
    if (lineEnd != std::string_view::npos) value = value.substr(0, lineEnd);
    const std::vector<uint8_t> encrypted =
        trelvik::crypto::base64Decode(value.substr(0, kStreamKeyTextLimit));
    // Checked before decryption, so an overlong value is refused with the key still empty.
    if (encrypted.size() >= kStreamKeyLimit) return false;
    uint8_t desKey[trelvik::crypto::kDesBlockSize];
    // Only the first kDesBlockSize bytes of kek are used, so it must hold at least that many.
    std::memcpy(desKey, kek.data(), sizeof desKey);
    *key = trelvik::crypto::desEcbDecryptPadded(desKey, encrypted.data(), encrypted.size());
    return true;
}

}  // namespace rtsp_access
