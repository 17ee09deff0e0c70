// RTSP authentication: Basic and Digest (RFC 2617 and RFC 7616: MD5, MD5-sess, SHA-256,
// SHA-256-sess; qop "auth" or none). Holds the user name and password and what the server's last
// challenge said; builds the Authorization header for a request. When a 401 offers both schemes,
// Digest is taken, and of several Digest challenges the strongest algorithm. Quoted values are
// escaped (a quote or backslash in a user name stays inside its quotes). Loop thread only (or any
// one thread). The password never appears in a log line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtsp {

enum class DigestAlgorithm { kMd5, kMd5Sess, kSha256, kSha256Sess };

class Authenticator {
  public:
    Authenticator() = default;
    Authenticator(std::string user, std::string password)
        : user_(std::move(user)), password_(std::move(password)) {}

    bool hasCredentials() const { return !user_.empty() || !password_.empty(); }
    // False for a user name or password with a control character (CR, LF, tab, ...): such
    // credentials are never written into a request (authorization() gives "" for them).
    static bool CredentialsUsable(const std::string& user, const std::string& password);
    const std::string& user() const { return user_; }

    // Takes the WWW-Authenticate values of a 401 answer (all of them). False when none of them is
    // a scheme this class knows.
    bool takeChallenge(const std::vector<std::string>& wwwAuthenticate);
    bool haveChallenge() const { return scheme_ != Scheme::kNone; }
    bool isDigest() const { return scheme_ == Scheme::kDigest; }
    const std::string& realm() const { return realm_; }
    const std::string& nonce() const { return nonce_; }
    DigestAlgorithm digestAlgorithm() const { return digestAlgorithm_; }

    // The value of the Authorization header for method and URI ("" before a challenge).
    std::string authorization(const std::string& method, const std::string& uri);

    // For tests: fixes the client nonce (otherwise 128 bits from the system's random source,
    // new for every request).
    void setClientNonce(std::string cnonce) { fixedCnonce_ = std::move(cnonce); }

  private:
    enum class Scheme { kNone, kBasic, kDigest };
    std::string user_;
    std::string password_;
    Scheme scheme_ = Scheme::kNone;
    std::string realm_;
    std::string nonce_;
    std::string opaque_;
    std::string algorithm_;  // as the server named it, echoed back
    DigestAlgorithm digestAlgorithm_ = DigestAlgorithm::kMd5;
    bool qopAuth_ = false;
    uint32_t nonceCount_ = 0;
    std::string fixedCnonce_;
};

// "Basic base64(user:password)" and the Digest response of RFC 2617 / RFC 7616 (for tests and
// the class).
std::string BasicAuthorization(const std::string& user, const std::string& password);
std::string DigestResponse(const std::string& user, const std::string& realm,
                           const std::string& password, const std::string& method,
                           const std::string& uri, const std::string& nonce, const std::string& nc,
                           const std::string& cnonce, const std::string& qop,
                           DigestAlgorithm algorithm = DigestAlgorithm::kMd5);

}  // namespace rtsp
