/*
 * Runs the client side of TLS on a socket that stays the caller's to close. A session is created
 * without a socket, attached to one, stepped through the handshake until that is done, and only
 * then used to read and write. The certificate is judged right after the handshake, either by a
 * pinned SHA-256 fingerprint or by the trust store and host name. OpenSSL's error queue belongs to
 * the thread, not to the session, so it is cleared before the calls whose outcome is read from it.
 */
#include "rtsp/tls_session.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cerrno>

#include "crypto/sha256.h"
#include "platform/debug_output.h"
#include "platform/socket.h"
#include "platform/socket_address.h"

namespace rtsp {
namespace {

// Reports the oldest queued error and drops the rest, so any ERR_peek_error test has to come
// before this call.
std::string OpenSslError() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "no detail";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

// Lower case, as NormalizeFingerprint returns it, so that fingerprints compare as strings: byte
// 0xAB gives "ab".
std::string Hex(const unsigned char* data, size_t size) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 15];
    }
    return out;
}

// Writes of OpenSSL's socket BIO with write(2) raise SIGPIPE once the server has closed, which
// ends a host that did not ignore it. This method is the socket BIO with its writes as send()
// with MSG_NOSIGNAL; reads and controls are the socket BIO's own.
int SendWithoutSignal(BIO* bio, const char* data, int length) {
    int fd = -1;
    BIO_get_fd(bio, &fd);
    const long n = platform::SendBytes(fd, data, static_cast<size_t>(length));
    BIO_clear_retry_flags(bio);
    // The retry flag makes SSL_get_error report SSL_ERROR_WANT_WRITE for a full socket buffer
    // instead of a failure. The test reads errno, so nothing that changes errno may come between
    // it and the send.
    if (n <= 0 && BIO_sock_should_retry(static_cast<int>(n))) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

BIO_METHOD* MakeSocketMethod() {
    const int type = BIO_get_new_index();
    if (type == -1) return nullptr;
    BIO_METHOD* method =
        BIO_meth_new(type | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "socket, no SIGPIPE");
    if (method == nullptr) return nullptr;
    const BIO_METHOD* socket = BIO_s_socket();
    if (BIO_meth_set_write(method, SendWithoutSignal) != 1 ||
        BIO_meth_set_read(method, BIO_meth_get_read(socket)) != 1 ||
        BIO_meth_set_puts(method, BIO_meth_get_puts(socket)) != 1 ||
        BIO_meth_set_ctrl(method, BIO_meth_get_ctrl(socket)) != 1 ||
        BIO_meth_set_create(method, BIO_meth_get_create(socket)) != 1 ||
        BIO_meth_set_destroy(method, BIO_meth_get_destroy(socket)) != 1) {
        BIO_meth_free(method);
        return nullptr;
    }
    return method;
}

// Made once; never freed, since a session may still close on a loop thread as the process ends.
const BIO_METHOD* SocketMethod() {
    // A null from a failed attempt is kept too; attach then falls back to SSL_set_fd.
    static const BIO_METHOD* const method = MakeSocketMethod();
    return method;
}

}  // namespace

// Colons are dropped wherever they stand: "AB:CD" becomes "abcd". 32 bytes make 64 digits; another
// length or character gives "", which create reports as an error.
std::string NormalizeFingerprint(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out.size() == 64 ? out : "";
}

struct TlsSession::Impl {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    ~Impl() {
        // SSL_free also frees the attached BIO; BIO_NOCLOSE keeps the socket open.
        if (ssl != nullptr) SSL_free(ssl);
        if (context != nullptr) SSL_CTX_free(context);
    }
};

std::unique_ptr<TlsSession> TlsSession::create(const std::string& host, const TlsOptions& options,
                                               std::string* error) {
    std::unique_ptr<TlsSession> session(new TlsSession());
    session->impl_ = std::make_unique<Impl>();
    session->host_ = host;
    session->options_ = options;
    if (!options.fingerprint.empty()) {
        // A bad pin has to stop here: left empty, it would look like no pin and send
        // checkCertificate to the trust store instead.
        session->options_.fingerprint = NormalizeFingerprint(options.fingerprint);
        if (session->options_.fingerprint.empty()) {
            *error = "the pinned fingerprint is not 32 bytes of hex";
            return nullptr;
        }
    }
    Impl& impl = *session->impl_;
    impl.context = SSL_CTX_new(TLS_client_method());
    if (impl.context == nullptr) {
        *error = "TLS context: " + OpenSslError();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(impl.context, TLS1_2_VERSION);
    // The handshake completes whatever the certificate; checkCertificate decides right after it,
    // before a byte of RTSP is sent, so that the reason can be named.
    SSL_CTX_set_verify(impl.context, SSL_VERIFY_NONE, nullptr);
    // With a pin no store is needed, since checkCertificate then returns before it reads the
    // chain's result.
    if (session->options_.fingerprint.empty()) {
        std::shared_ptr<const TrustStore> store =
            options.trustStore ? options.trustStore : TrustStore::System();
        if (!store) {
            *error = "TLS trust store: " + OpenSslError();
            return nullptr;
        }
        // An empty store refuses every certificate; the line says why before the refusal.
        if (store->empty())
            TRELVIK_LOG_ERROR(
                "rtsp: TLS trust store not found: no certificate in the file '%s' nor in the "
                "directories '%s'",
                store->locations().file.c_str(), store->locations().dir.c_str());
        store->applyTo(impl.context);
    }
    impl.ssl = SSL_new(impl.context);
    if (impl.ssl == nullptr) {
        *error = "TLS session: " + OpenSslError();
        return nullptr;
    }
    // Writes behave as send(): partial, from a buffer that may move between tries.
    SSL_set_mode(impl.ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // An address is checked against the certificate's IP entries, a name against its host names.
    // The server name extension carries names only, so none is sent for an address.
    const bool numeric = !platform::SocketAddress::FromText(host, 0).empty();
    X509_VERIFY_PARAM* param = SSL_get0_param(impl.ssl);
    if (numeric) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        SSL_set_tlsext_host_name(impl.ssl, host.c_str());
        // "*.example.com" still matches with this flag, "cam*.example.com" does not.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    }
    return session;
}

TlsSession::~TlsSession() = default;

void TlsSession::attach(platform::SocketHandle socket) {
    const BIO_METHOD* method = SocketMethod();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio != nullptr) {
        BIO_set_fd(bio, socket, BIO_NOCLOSE);
        // One BIO serves both directions, and the SSL object takes ownership of it.
        SSL_set_bio(impl_->ssl, bio, bio);
    } else {
        SSL_set_fd(impl_->ssl, socket);
    }
    // SSL_do_handshake fails unless the client or server role has been set.
    SSL_set_connect_state(impl_->ssl);
}

// To be called again after kWantRead or kWantWrite, once the socket is ready for that. Success and
// failure are both remembered, so a later call returns the same outcome without touching OpenSSL.
TlsSession::Step TlsSession::handshake() {
    if (established_) return Step::kDone;
    if (failureCode_ != 0) return Step::kFailed;
    ERR_clear_error();
    const int r = SSL_do_handshake(impl_->ssl);
    if (r == 1) {
        if (!checkCertificate()) return Step::kFailed;
        established_ = true;
        return Step::kDone;
    }
    const int e = SSL_get_error(impl_->ssl, r);
    if (e == SSL_ERROR_WANT_READ) return Step::kWantRead;
    if (e == SSL_ERROR_WANT_WRITE) return Step::kWantWrite;
    failureCode_ = kTlsHandshakeFailed;
    failure_ = e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0
                   ? "TLS handshake failed: the server closed the connection"
                   : "TLS handshake failed: " + OpenSslError();
    return Step::kFailed;
}

bool TlsSession::checkCertificate() {
    X509* certificate = SSL_get1_peer_certificate(impl_->ssl);
    // This test must precede the verify result, which OpenSSL gives as X509_V_OK when the peer
    // sent no certificate.
    if (certificate == nullptr) {
        failureCode_ = kTlsCertificateRejected;
        failure_ = "TLS: the server sent no certificate";
        return false;
    }
    unsigned char digest[32];
    unsigned int size = 0;
    X509_digest(certificate, EVP_sha256(), digest, &size);
    X509_free(certificate);
    peerFingerprint_ = Hex(digest, size);
    if (!options_.fingerprint.empty()) {
        if (peerFingerprint_ != options_.fingerprint) {
            failureCode_ = kTlsCertificateRejected;
            failure_ = "TLS: the certificate's SHA-256 fingerprint " + peerFingerprint_ +
                       " is not the pinned one";
            return false;
        }
        TRELVIK_LOG_INFO(
            "rtsp: TLS certificate of %s accepted by its pinned fingerprint (trust "
            "store and host name not checked)",
            host_.c_str());
        return true;
    }
    // Covers the chain and also the host name or address that create set on the session.
    const long result = SSL_get_verify_result(impl_->ssl);
    if (result != X509_V_OK) {
        failureCode_ = kTlsCertificateRejected;
        failure_ =
            std::string("TLS: certificate not accepted: ") + X509_verify_cert_error_string(result);
        return false;
    }
    return true;
}

// Returns the byte count, 0 at the end of the stream, or -1, where *wouldBlock tells a retry from
// a failure. TLS may have to write before it can read, so both WANT codes count as blocked.
long TlsSession::read(void* buffer, size_t capacity, bool* wouldBlock) {
    *wouldBlock = false;
    ERR_clear_error();
    const int n =
        SSL_read(impl_->ssl, buffer, static_cast<int>(capacity > 1 << 30 ? 1 << 30 : capacity));
    if (n > 0) return n;
    const int e = SSL_get_error(impl_->ssl, n);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        *wouldBlock = true;
        return -1;
    }
    if (e == SSL_ERROR_ZERO_RETURN) return 0;
    if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        // The peer closed the TCP connection without a close alert: an end as any other.
        ERR_clear_error();
        return errno == 0 ? 0 : -1;
    }
    failure_ = "TLS receive failed: " + OpenSslError();
    return -1;
}

long TlsSession::write(const void* data, size_t length, bool* wouldBlock) {
    *wouldBlock = false;
    // SSL_write has undefined behaviour for a length of 0.
    if (length == 0) return 0;
    ERR_clear_error();
    const int n =
        SSL_write(impl_->ssl, data, static_cast<int>(length > 1 << 30 ? 1 << 30 : length));
    if (n > 0) return n;
    const int e = SSL_get_error(impl_->ssl, n);
    // The retry must offer the same bytes again, and no fewer, because OpenSSL may already hold
    // them in an encrypted record.
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        *wouldBlock = true;
        return -1;
    }
    failure_ = "TLS send failed: " + OpenSslError();
    return -1;
}

// These bytes have already left the socket, so waiting for it to become readable would not
// announce them.
bool TlsSession::pending() const { return SSL_pending(impl_->ssl) > 0; }

void TlsSession::close() {
    // During a handshake SSL_shutdown would only raise an error. It sends the close alert without
    // waiting for the peer's, so the socket must still be open here.
    if (established_) {
        ERR_clear_error();
        SSL_shutdown(impl_->ssl);
        ERR_clear_error();
    }
}

}  // namespace rtsp
