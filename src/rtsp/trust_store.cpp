#include "rtsp/trust_store.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/debug_output.h"

namespace rtsp {
namespace {

// The certificates (not revocation lists) that the store holds.
int CertificateCount(X509_STORE* store) {
    const STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    int count = 0;
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
        if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++count;
    return count;
}

// A name under which the directory lookup finds a certificate: 8 hex digits of the subject hash,
// '.', a sequence number.
bool IsHashName(const std::string& name) {
    if (name.size() < 10 || name[8] != '.') return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (i == 8) continue;
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (i < 8 ? !std::isxdigit(c) : !std::isdigit(c)) return false;
    }
    return true;
}

// Whether one of the ':'-separated directories holds an entry named by subject hash. Stops at
// the first; reads names only, never a certificate.
bool AnyHashEntry(const std::string& dirs) {
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        std::error_code error;
        for (std::filesystem::directory_iterator it(dir, error), last; !error && it != last;
             it.increment(error))
            if (IsHashName(it->path().filename().string())) return true;
    }
    return false;
}

}  // namespace

TrustLocations ChooseTrustLocations(const char* fileVariable, const char* dirVariable,
                                    const TrustLocations& defaults) {
    TrustLocations chosen = defaults;
    if (fileVariable != nullptr && *fileVariable != '\0') chosen.file = fileVariable;
    if (dirVariable != nullptr && *dirVariable != '\0') chosen.dir = dirVariable;
    return chosen;
}

TrustLocations SystemTrustLocations() {
    return ChooseTrustLocations(std::getenv(X509_get_default_cert_file_env()),
                                std::getenv(X509_get_default_cert_dir_env()),
                                {X509_get_default_cert_file(), X509_get_default_cert_dir()});
}

std::shared_ptr<const TrustStore> TrustStore::Load(const TrustLocations& locations) {
    auto loaded = std::make_shared<TrustStore>(Made{});
    loaded->locations_ = locations;
    loaded->store_ = X509_STORE_new();
    if (loaded->store_ == nullptr) return nullptr;
    X509_STORE* store = loaded->store_;
    if (!locations.file.empty()) {
        // A file that is missing or holds no certificate adds nothing; the directories may.
        X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
        if (lookup == nullptr) return nullptr;
        X509_load_cert_crl_file(lookup, locations.file.c_str(), X509_FILETYPE_PEM);
    }
    const int fromFile = CertificateCount(store);
    bool inDir = false;
    if (!locations.dir.empty()) {
        X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
        if (lookup == nullptr ||
            X509_LOOKUP_add_dir(lookup, locations.dir.c_str(), X509_FILETYPE_PEM) != 1)
            return nullptr;
        inDir = AnyHashEntry(locations.dir);
    }
    ERR_clear_error();
    loaded->empty_ = fromFile == 0 && !inDir;
    TRELVIK_LOG_INFO("rtsp: TLS trust store: %d certificate(s) from '%s', directories '%s'%s",
                     fromFile, locations.file.c_str(), locations.dir.c_str(),
                     inDir ? " read by subject hash" : " without certificates");
    return loaded;
}

std::shared_ptr<const TrustStore> TrustStore::System() {
    // Made once, by the first caller; the others wait for it (a static's initialisation).
    static const std::shared_ptr<const TrustStore> system = Load(SystemTrustLocations());
    return system;
}

TrustStore::~TrustStore() {
    if (store_ != nullptr) X509_STORE_free(store_);
}

void TrustStore::applyTo(SSL_CTX* context) const { SSL_CTX_set1_cert_store(context, store_); }

}  // namespace rtsp
