#include "rtsp/authenticator.h"

#include <cctype>
#include <cstdio>
#include <random>

#include "crypto/md5.h"
#include "platform/random.h"
#include "rtsp/rtsp_message.h"

namespace rtsp {
namespace {

constexpr size_t kClientNonceBytes = 16;  // random bytes in each Digest client nonce

std::string Base64(const std::string& in) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v =
            uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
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
    std::map<std::string, std::string> params;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\t')) ++i;
        size_t nameStart = i;
        while (i < text.size() && text[i] != '=' && text[i] != ',') ++i;
        std::string name = ToLower(Trim(text.substr(nameStart, i - nameStart)));
        std::string value;
        if (i < text.size() && text[i] == '=') {
            ++i;
            while (i < text.size() && text[i] == ' ') ++i;
            if (i < text.size() && text[i] == '"') {
                ++i;
                while (i < text.size() && text[i] != '"') {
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
    return "Basic " + Base64(user + ":" + password);
}

std::string DigestResponse(const std::string& user, const std::string& realm,
                           const std::string& password, const std::string& method,
                           const std::string& uri, const std::string& nonce, const std::string& nc,
                           const std::string& cnonce, const std::string& qop) {
    std::string ha1 = trelvik::crypto::md5Hex(user + ":" + realm + ":" + password);
    std::string ha2 = trelvik::crypto::md5Hex(method + ":" + uri);
    if (qop.empty()) return trelvik::crypto::md5Hex(ha1 + ":" + nonce + ":" + ha2);
    return trelvik::crypto::md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" +
                                   ha2);
}

bool Authenticator::takeChallenge(const std::vector<std::string>& wwwAuthenticate) {
    const std::string* basic = nullptr;
    const std::string* digest = nullptr;
    for (const std::string& value : wwwAuthenticate) {
        std::string scheme = ToLower(value.substr(0, value.find(' ')));
        if (scheme == "digest") {
            // Only MD5 digests are known; another algorithm is passed over.
            auto params = ChallengeParameters(value.substr(6));
            std::string algorithm = ToLower(params["algorithm"]);
            if ((algorithm.empty() || algorithm == "md5") && digest == nullptr) digest = &value;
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
        nonce_ = nonce;
        opaque_ = params["opaque"];
        algorithm_ = params["algorithm"];
        qopAuth_ = false;
        std::string qop = params["qop"];
        size_t pos = 0;
        while (pos <= qop.size()) {
            size_t comma = qop.find(',', pos);
            if (comma == std::string::npos) comma = qop.size();
            if (Trim(qop.substr(pos, comma - pos)) == "auth") qopAuth_ = true;
            pos = comma + 1;
        }
        return true;
    }
    if (basic != nullptr) {
        auto params = ChallengeParameters(basic->substr(5));
        scheme_ = Scheme::kBasic;
        realm_ = params["realm"];
        return true;
    }
    return false;
}

std::string Authenticator::authorization(const std::string& method, const std::string& uri) {
    // Credentials with a control character would end the header line: nothing is sent.
    if (!CredentialsUsable(user_, password_)) return "";
    if (scheme_ == Scheme::kBasic) return BasicAuthorization(user_, password_);
    if (scheme_ != Scheme::kDigest) return "";
    std::string header = "Digest username=" + Quoted(user_) + ", realm=" + Quoted(realm_) +
                         ", nonce=" + Quoted(nonce_) + ", uri=" + Quoted(uri);
    std::string response;
    if (qopAuth_) {
        char nc[16];
        std::snprintf(nc, sizeof nc, "%08x", ++nonceCount_);
        std::string cnonce = fixedCnonce_;
        if (cnonce.empty()) cnonce = RandomClientNonce();
        response =
            DigestResponse(user_, realm_, password_, method, uri, nonce_, nc, cnonce, "auth");
        header +=
            ", response=\"" + response + "\", qop=auth, nc=" + nc + ", cnonce=" + Quoted(cnonce);
    } else {
        response = DigestResponse(user_, realm_, password_, method, uri, nonce_, "", "", "");
        header += ", response=\"" + response + "\"";
    }
    if (!opaque_.empty()) header += ", opaque=" + Quoted(opaque_);
    if (!algorithm_.empty() && IsToken(algorithm_)) header += ", algorithm=" + algorithm_;
    return header;
}

}  // namespace rtsp
