// TlsSession: the TLS side of one RTSPS connection (OpenSSL), over a non-blocking socket that the
// connection owns. It drives the handshake as the socket becomes ready, then checks the server's
// certificate: against a trust store (the system's, TrustStore::System(): OpenSSL's default
// bundle file and certificate directory, or those SSL_CERT_FILE and SSL_CERT_DIR name, loaded
// once per process and shared, so a session parses no certificate) and the host name or address
// of the URL, or, when the host pinned one, only against a SHA-256 fingerprint of the
// certificate (for cameras with self-signed certificates). Verification is never turned off; a
// trust store without a certificate logs "rtsp: TLS trust store not found" at each session made
// on it, and every certificate is refused.
//
// Loop thread only; owned by its RtspConnection, destroyed before the socket is closed.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/socket.h"
#include "rtsp/trust_store.h"

namespace rtsp {

// The error numbers of TLS failures as the stack reports them (the failure reason maps both to
// NET_ERR_TLS): the certificate was not accepted, or the handshake itself failed.
constexpr int kTlsCertificateRejected = EKEYREJECTED;
constexpr int kTlsHandshakeFailed = EPROTONOSUPPORT;

struct TlsOptions {
    // SHA-256 of the server certificate (DER), 64 hex digits, with or without ":" between the
    // bytes, any case. Empty: verify against the trust store and the host.
    std::string fingerprint;
    // The store to verify against; null: the system's.
    std::shared_ptr<const TrustStore> trustStore;
};

// The 32 bytes of a fingerprint text, as 64 lower-case hex digits; "" when the text is not one.
std::string NormalizeFingerprint(const std::string& text);

class TlsSession {
  public:
    // A session for `host` (a name, IPv4 or IPv6 text); null with the reason when OpenSSL could
    // not make one.
    static std::unique_ptr<TlsSession> create(const std::string& host, const TlsOptions& options,
                                              std::string* error);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    void attach(platform::SocketHandle socket);

    enum class Step { kDone, kWantRead, kWantWrite, kFailed };
    // One handshake step; on kDone the certificate was checked already (kFailed otherwise, with
    // the reason in failure() and the error number in failureCode()).
    Step handshake();
    bool established() const { return established_; }
    const std::string& failure() const { return failure_; }
    int failureCode() const { return failureCode_; }

    // As ReceiveBytes / SendBytes: bytes moved, 0 for the peer's close (read), -1 with *wouldBlock
    // set when the socket must become ready first, -1 otherwise for a failure. No write of the
    // session (handshake, close alert included) raises SIGPIPE.
    long read(void* buffer, size_t capacity, bool* wouldBlock);
    long write(const void* data, size_t length, bool* wouldBlock);
    // Decrypted bytes waiting inside the session (no socket event will announce them).
    bool pending() const;
    // Sends the close alert (best effort, never waits).
    void close();

    // The SHA-256 fingerprint of the server's certificate (after the handshake), hex.
    const std::string& peerFingerprint() const { return peerFingerprint_; }

  private:
    TlsSession() = default;
    bool checkCertificate();

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string host_;
    TlsOptions options_;
    bool established_ = false;
    std::string failure_;
    int failureCode_ = 0;
    std::string peerFingerprint_;
};

}  // namespace rtsp
