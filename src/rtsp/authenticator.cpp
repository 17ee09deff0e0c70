/*
 * Answers a server's authentication challenge with the value of an Authorization header.
 * takeChallenge() picks one of the offered challenges, splits it into parameters and stores what
 * the answer needs. authorization() then combines that state with the credentials, the method and
 * the URI, leaving the hashing to DigestResponse() or the encoding to BasicAuthorization(). A
 * challenge has to be taken first, since without one the result is an empty string. The nonce
 * count is the state that ties requests together: it grows with each Digest answer that uses qop
 * and starts again when the nonce changes.
 */
#include "rtsp/authenticator.h"

#include <cctype>
#include <cstdio>
#include <random>

#include "crypto/md5.h"
#include "crypto/sha256.h"
#include "platform/random.h"
#include "rtsp/rtsp_message.h"

namespace rtsp {
namespace {

constexpr size_t kClientNonceBytes = 16;  // random bytes in each Digest client nonce

// Each three bytes form a 24-bit number that is cut into four 6-bit indexes into the alphabet. For
// "a:b" the number is 0x613A62, the indexes are 24, 19, 41 and 34, and the text is "YTpi".
std::string Base64(const std::string& in) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The cast to uint8_t comes first because char may be signed: a byte above 0x7F would
        // otherwise be sign-extended and spoil the higher bits.
        uint32_t v =
            uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // The loop leaves zero, one or two bytes. They are padded with zero bits, and "=" fills the
    // group up to four characters: "a" alone becomes "YQ==".
    if (i + 1 == in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Parameters of one challenge: name=value or name="quoted value", separated by commas.
std::map<std::string, std::string> ChallengeParameters(const std::string& text) {
    // A name without "=" is kept with an empty value, an empty name is thrown away, and of a
    // repeated name the last value stays.
    std::map<std::string, std::string> params;
    size_t i = 0;
    // Each round moves forward even on malformed text: after the separators it stands on a name
    // character or on "=", and both are consumed.
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\t')) ++i;
        size_t nameStart = i;
        while (i < text.size() && text[i] != '=' && text[i] != ',') ++i;
        // Names are stored in lower case, so the callers look them up with lower-case keys.
        std::string name = ToLower(Trim(text.substr(nameStart, i - nameStart)));
        std::string value;
        if (i < text.size() && text[i] == '=') {
            ++i;
            while (i < text.size() && text[i] == ' ') ++i;
            if (i < text.size() && text[i] == '"') {
                ++i;
                while (i < text.size() && text[i] != '"') {
                    // A backslash is skipped and the character after it taken literally, so an
                    // escaped quote does not end the value.
                    if (text[i] == '\\' && i + 1 < text.size()) ++i;
                    value += text[i++];
                }
                if (i < text.size()) ++i;  // closing quote
            } else {
                size_t valueStart = i;
                while (i < text.size() && text[i] != ',') ++i;
                value = Trim(text.substr(valueStart, i - valueStart));
            }
        }
        if (!name.empty()) params[name] = value;
    }
    return params;
}

// 128 bits from the system's random source as 32 hex digits (the standard library's random
// device should that source fail).
std::string RandomClientNonce() {
    uint8_t bytes[kClientNonceBytes];
    if (!platform::RandomBytes(bytes, sizeof bytes)) {
        std::random_device device;
        // Only the low eight bits of each number from the device are kept.
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(device());
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

// A quoted-string of a Digest header (RFC 7616 3.4): the text in quotes, with a backslash before
// each quote and backslash in it.
std::string Quoted(const std::string& text) {
    // The inverse of the unescaping in ChallengeParameters(): a"b becomes "a\"b", so a realm read
    // from a challenge is sent back with the same meaning.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A token of the server's (algorithm) echoed unquoted: letters, digits and "-" only.
bool IsToken(const std::string& text) {
    // The underscore passes too. So does an empty text, which is why authorization() tests for
    // emptiness separately.
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    }
    return true;
}

}  // namespace

bool Authenticator::CredentialsUsable(const std::string& user, const std::string& password) {
    return IsSafeHeaderText(user) && IsSafeHeaderText(password) &&
           user.find('\t') == std::string::npos && password.find('\t') == std::string::npos;
}

std::string BasicAuthorization(const std::string& user, const std::string& password) {
    // The receiver splits the decoded text at the first colon, so a password may itself contain
    // colons.
    return "Basic " + Base64(user + ":" + password);
}

std::string DigestResponse(const std::string& user, const std::string& realm,
                           const std::string& password, const std::string& method,
                           const std::string& uri, const std::string& nonce, const std::string& nc,
                           const std::string& cnonce, const std::string& qop,
                           DigestAlgorithm algorithm) {
    const bool sha =
        algorithm == DigestAlgorithm::kSha256 || algorithm == DigestAlgorithm::kSha256Sess;
    const bool sess =
        algorithm == DigestAlgorithm::kMd5Sess || algorithm == DigestAlgorithm::kSha256Sess;
    // The hashes are chained as hex text, not as raw bytes: ha1 and ha2 go into the last hash as
    // their digits.
    auto hash = [sha](const std::string& text) {
        return sha ? trelvik::crypto::sha256Hex(text) : trelvik::crypto::md5Hex(text);
    };
    std::string ha1 = hash(user + ":" + realm + ":" + password);
    // The session variants key the digest to this nonce pair (RFC 7616 3.4.2).
    if (sess) ha1 = hash(ha1 + ":" + nonce + ":" + cnonce);
    const std::string ha2 = hash(method + ":" + uri);
    // Without qop the older, shorter form applies, in which nc does not take part and cnonce
    // matters only through the session step above.
    if (qop.empty()) return hash(ha1 + ":" + nonce + ":" + ha2);
    return hash(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
}

namespace {

// The algorithms this class speaks, by their name in a challenge (any case); false for others.
bool AlgorithmOf(const std::string& name, DigestAlgorithm* out) {
    const std::string lower = ToLower(name);
    // A challenge that names no algorithm means MD5, so an empty name is accepted as well.
    if (lower.empty() || lower == "md5")
        *out = DigestAlgorithm::kMd5;
    else if (lower == "md5-sess")
        *out = DigestAlgorithm::kMd5Sess;
    else if (lower == "sha-256")
        *out = DigestAlgorithm::kSha256;
    else if (lower == "sha-256-sess")
        *out = DigestAlgorithm::kSha256Sess;
    else
        return false;
    return true;
}

// Higher is stronger: SHA-256 before MD5; the plain form before its session form (same hash,
// more widely implemented).
int Strength(DigestAlgorithm algorithm) {
    // The numbers serve only for comparison with each other. There is no default case, so
    // compilers can warn when an enumerator is added without a rank.
    switch (algorithm) {
        case DigestAlgorithm::kSha256:
            return 4;
        case DigestAlgorithm::kSha256Sess:
            return 3;
        case DigestAlgorithm::kMd5:
            return 2;
        case DigestAlgorithm::kMd5Sess:
            return 1;
    }
    return 0;
}

}  // namespace

// Works in two steps: the loop only remembers the best candidates, and the members change once the
// choice is made. When false is returned, an earlier challenge therefore stays in force. The two
// pointers refer into the argument and are not kept beyond the call.
bool Authenticator::takeChallenge(const std::vector<std::string>& wwwAuthenticate) {
    const std::string* basic = nullptr;
    const std::string* digest = nullptr;
    DigestAlgorithm best = DigestAlgorithm::kMd5;
    for (const std::string& value : wwwAuthenticate) {
        std::string scheme = ToLower(value.substr(0, value.find(' ')));
        if (scheme == "digest") {
            // A server may offer one challenge per algorithm (RFC 7616 3.7): the strongest known
            // one is taken, unknown algorithms are passed over.
            auto params = ChallengeParameters(value.substr(6));
            DigestAlgorithm algorithm;
            // Indexing the map yields an empty string for an absent parameter, which AlgorithmOf()
            // reads as MD5.
            if (!AlgorithmOf(params["algorithm"], &algorithm)) continue;
            // The comparison is strict, so among equal algorithms the first offer stays. With MD5
            // (2) followed by SHA-256 (4), the second replaces the first.
            if (digest == nullptr || Strength(algorithm) > Strength(best)) {
                digest = &value;
                best = algorithm;
            }
        } else if (scheme == "basic" && basic == nullptr) {
            basic = &value;
        }
    }
    if (digest != nullptr) {
        auto params = ChallengeParameters(digest->substr(6));
        std::string nonce = params["nonce"];
        // A new nonce restarts the count; the same nonce again (stale) keeps it going.
        if (nonce != nonce_) nonceCount_ = 0;
        scheme_ = Scheme::kDigest;
        realm_ = params["realm"];
        // Stored only after the comparison above, which needs the previous nonce.
        nonce_ = nonce;
        opaque_ = params["opaque"];
        algorithm_ = params["algorithm"];
        digestAlgorithm_ = best;
        qopAuth_ = false;
        std::string qop = params["qop"];
        size_t pos = 0;
        // The qop list is split at commas, and only an exact "auth" counts. In "auth-int,auth" the
        // pieces start at 0 and 9; the second one matches, then pos becomes 14, past the size of
        // 13, and the loop ends.
        while (pos <= qop.size()) {
            size_t comma = qop.find(',', pos);
            if (comma == std::string::npos) comma = qop.size();
            if (Trim(qop.substr(pos, comma - pos)) == "auth") qopAuth_ = true;
            pos = comma + 1;
        }
        return true;
    }
    // Reached only when no Digest challenge with a known algorithm was offered.
    if (basic != nullptr) {
        auto params = ChallengeParameters(basic->substr(5));
        scheme_ = Scheme::kBasic;
        realm_ = params["realm"];
        return true;
    }
    return false;
}

// Not a pure getter: with qop each call uses up one nonce count, so it should be called once for
// each request actually sent.
std::string Authenticator::authorization(const std::string& method, const std::string& uri) {
    // Credentials with a control character would end the header line: nothing is sent.
    if (!CredentialsUsable(user_, password_)) return "";
    if (scheme_ == Scheme::kBasic) return BasicAuthorization(user_, password_);
    if (scheme_ != Scheme::kDigest) return "";
    std::string header = "Digest username=" + Quoted(user_) + ", realm=" + Quoted(realm_) +
                         ", nonce=" + Quoted(nonce_) + ", uri=" + Quoted(uri);
    std::string response;
    const bool sess = digestAlgorithm_ == DigestAlgorithm::kMd5Sess ||
                      digestAlgorithm_ == DigestAlgorithm::kSha256Sess;
    std::string cnonce;
    // The session algorithms hash the client nonce into ha1, so they need one even when the server
    // offers no qop.
    if (qopAuth_ || sess) {
        cnonce = fixedCnonce_;
        if (cnonce.empty()) cnonce = RandomClientNonce();
    }
    if (qopAuth_) {
        char nc[16];
        // The count is raised before use, so the first answer to a nonce carries 00000001. A
        // 32-bit value takes at most eight hex digits, which fit the buffer with the terminator.
        // The same text is hashed and sent, as the server recomputes the response from it.
        std::snprintf(nc, sizeof nc, "%08x", ++nonceCount_);
        response = DigestResponse(user_, realm_, password_, method, uri, nonce_, nc, cnonce, "auth",
                                  digestAlgorithm_);
        header +=
            ", response=\"" + response + "\", qop=auth, nc=" + nc + ", cnonce=" + Quoted(cnonce);
    } else {
        // The empty qop selects the short form in DigestResponse(), and no nonce count is used up.
        response = DigestResponse(user_, realm_, password_, method, uri, nonce_, "", cnonce, "",
                                  digestAlgorithm_);
        header += ", response=\"" + response + "\"";
        // The server cannot recompute the session ha1 without this value.
        if (sess) header += ", cnonce=" + Quoted(cnonce);
    }
    if (!opaque_.empty()) header += ", opaque=" + Quoted(opaque_);
    // This value goes out without quotes, so one with a comma or space would break up the
    // parameter list; it is then left out.
    if (!algorithm_.empty() && IsToken(algorithm_)) header += ", algorithm=" + algorithm_;
    return header;
}

}  // namespace rtsp
