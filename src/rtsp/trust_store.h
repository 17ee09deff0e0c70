// TrustStore: the certificates that TLS sessions verify servers against, loaded once and shared:
// each session's context holds its own reference to the one OpenSSL store, so a connection
// parses nothing. The bundle file is parsed when the store is made; the directories are read by
// subject hash as chains are checked (OpenSSL caches what it read, under its own lock).
//
// The system's store (System()) comes from SSL_CERT_FILE and SSL_CERT_DIR, each in place of
// OpenSSL's default file or directory when set; the first session that needs it makes it, on
// whichever thread, once per process (later changes of the environment are not seen).
//
// Any thread: a store never changes once made. Owned by shared_ptr; the system's lives until exit.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>

namespace rtsp {

struct TrustLocations {
    std::string file;  // a bundle of PEM certificates; "" for none
    std::string dir;   // directories of certificates named by subject hash, ':' between; "" none
};

// The locations to use: each variable's value when it is set and not empty, else the default.
TrustLocations ChooseTrustLocations(const char* fileVariable, const char* dirVariable,
                                    const TrustLocations& defaults);

// OpenSSL's default file and directory with the environment's choices in their place.
TrustLocations SystemTrustLocations();

class TrustStore {
    struct Made {};  // only Load makes a store

  public:
    explicit TrustStore(Made) {}
    // A store of these locations; null only when OpenSSL could not make one.
    static std::shared_ptr<const TrustStore> Load(const TrustLocations& locations);
    // The system's store, made on the first call.
    static std::shared_ptr<const TrustStore> System();

    ~TrustStore();
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    const TrustLocations& locations() const { return locations_; }
    // Neither the file nor any directory holds a certificate: no server can be verified.
    bool empty() const { return empty_; }
    // Makes this the store `context` verifies against (the context takes its own reference).
    void applyTo(SSL_CTX* context) const;

  private:
    X509_STORE* store_ = nullptr;
    TrustLocations locations_;
    bool empty_ = true;
};

}  // namespace rtsp
