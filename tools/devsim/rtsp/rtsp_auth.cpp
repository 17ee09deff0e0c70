/*
 * Decides whether a request carries valid credentials and builds the challenge text sent when it
 * does not. challenge() hands out the stored realm and nonce, and check() later compares the
 * client's answer with those same values. For Digest it splits the parameter list with
 * digestParam() and recomputes the hash from the stored password. No method changes the object
 * after construction, so the calls may come in any order.
 */
#include "devsim/rtsp/rtsp_auth.h"

#include <cctype>

#include "crypto/base64.h"
#include "crypto/md5.h"

namespace devsim::rtsp {

using trelvik::crypto::md5Hex;

Authenticator::Authenticator(AuthMode mode, std::string realm, std::string user,
                             std::string password, std::string nonce)
    : mode_(mode),
      realm_(std::move(realm)),
      user_(std::move(user)),
      password_(std::move(password)),
      nonce_(std::move(nonce)) {}

std::string makeNonce(std::mt19937& rng) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::uniform_int_distribution<int> digit(0, 15);
    std::string nonce;
    for (int i = 0; i < 32; ++i) nonce += kHex[digit(rng)];
    return nonce;
}

std::string Authenticator::challenge() const {
    if (mode_ == AuthMode::Basic) return "Basic realm=\"" + realm_ + "\"";
    return "Digest realm=\"" + realm_ + "\", nonce=\"" + nonce_ + "\", qop=\"auth\", algorithm=MD5";
}

bool Authenticator::check(const Request& request) const {
    if (mode_ == AuthMode::None) return true;
    const auto value = request.header("Authorization");
    if (!value) return false;
    const std::size_t space = value->find(' ');
    if (space == std::string::npos) return false;
    // The header is split at its first space: the scheme stands before it, and either the base64
    // text or the Digest parameter list after it.
    const std::string scheme = value->substr(0, space);
    const std::string params = trim(value->substr(space + 1));
    if (mode_ == AuthMode::Basic) {
        if (!equalsIgnoreCase(scheme, "Basic")) return false;
        const auto decoded = trelvik::crypto::base64Decode(params);
        // Comparing the joined text avoids splitting at a colon, so a password may contain one:
        // user "a" with password "b:c" must decode to "a:b:c".
        return std::string(decoded.begin(), decoded.end()) == user_ + ":" + password_;
    }
    return equalsIgnoreCase(scheme, "Digest") && checkDigest(params, request.method);
}

bool Authenticator::checkDigest(const std::string& params, const std::string& method) const {
    if (digestParam(params, "username") != user_ || digestParam(params, "realm") != realm_ ||
        digestParam(params, "nonce") != nonce_) {
        return false;
    }
    const std::string algorithm = digestParam(params, "algorithm");
    if (!algorithm.empty() && !equalsIgnoreCase(algorithm, "MD5")) return false;
    const std::string uri = digestParam(params, "uri");
    const std::string ha1 = md5Hex(user_ + ":" + realm_ + ":" + password_);
    // The method is part of the hash, so an answer computed for DESCRIBE does not match a SETUP.
    const std::string ha2 = md5Hex(method + ":" + uri);
    const std::string qop = digestParam(params, "qop");
    std::string expected;
    if (qop.empty()) {
        expected = md5Hex(ha1 + ":" + nonce_ + ":" + ha2);
    } else if (qop == "auth") {
        const std::string nc = digestParam(params, "nc");
        const std::string cnonce = digestParam(params, "cnonce");
        // Both values go into the hash when qop is used, so an answer lacking either cannot be
        // verified.
        if (nc.empty() || cnonce.empty()) return false;
        expected = md5Hex(ha1 + ":" + nonce_ + ":" + nc + ":" + cnonce + ":auth:" + ha2);
    } else {
        return false;
    }
    std::string got = digestParam(params, "response");
    // Lets a client send its digits in upper case. The cast to unsigned char is needed because
    // tolower() is undefined for negative char values.
    for (auto& c : got) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return got == expected;
}

// Walks the list pair by pair instead of searching for the name, so asking for nonce does not stop
// inside cnonce. The first match wins. A comma inside quotes stays part of its value, and an
// unclosed quote ends the walk with "".
std::string digestParam(const std::string& params, const std::string& name) {
    std::size_t pos = 0;
    while (pos < params.size()) {
        while (pos < params.size() && (params[pos] == ' ' || params[pos] == ',')) ++pos;
        const std::size_t eq = params.find('=', pos);
        if (eq == std::string::npos) return "";
        const std::string key = trim(std::string_view(params).substr(pos, eq - pos));
        std::size_t v = eq + 1;
        std::string value;
        if (v < params.size() && params[v] == '"') {
            const std::size_t close = params.find('"', v + 1);
            if (close == std::string::npos) return "";
            value = params.substr(v + 1, close - v - 1);
            pos = close + 1;
        } else {
            const std::size_t comma = params.find(',', v);
            value = trim(std::string_view(params).substr(
                v, comma == std::string::npos ? std::string::npos : comma - v));
            // pos stays on the comma; the skipping at the top of the loop steps over it.
            pos = comma == std::string::npos ? params.size() : comma;
        }
        if (equalsIgnoreCase(key, name)) return value;
    }
    return "";
}

}  // namespace devsim::rtsp
