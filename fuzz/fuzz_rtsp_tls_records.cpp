// The RTSP connection's reading side over TLS: an in-memory TLS server writes the input's bytes
// (answers, "$" frames, garbage) in records whose sizes come from the input, so that record
// boundaries fall anywhere inside items. What the connection hands on must be exactly what the
// interleaved reader hands on for the same bytes fed at once.
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "rtsp/environment.h"
#include "rtsp/event_loop.h"
#include "rtsp/interleaved.h"
#include "rtsp/rtsp_connection.h"

namespace {

// One server certificate for the whole run (a P-256 key, self-signed) and its fingerprint.
struct ServerIdentity {
    // Set last in the constructor and borrowed by each run's SSL_new; it lives as long as the
    // process.
    SSL_CTX* context = nullptr;
    // Lowercase hex without separators, two digits per digest byte, so 64 characters for SHA-256.
    std::string fingerprint;
    ServerIdentity() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* certificate = X509_new();
        // X.509 counts versions from zero, so 2 means v3.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("fuzz"), -1, -1, 0);
        X509_set_issuer_name(certificate, name);
        // Signing comes after every field is set, because the signature covers them; the issuer
        // equals the subject and the key is the certificate's own, which makes it self-signed.
        X509_sign(certificate, key, EVP_sha256());
        unsigned char digest[32];
        unsigned int size = 0;
        // The digest is over the whole encoded certificate, signature included, so it can only be
        // taken once signing is done.
        X509_digest(certificate, EVP_sha256(), digest, &size);
        static const char kHex[] = "0123456789abcdef";
        for (unsigned i = 0; i < size; ++i) {
            // High nibble first: a byte 0xA7 becomes "a7".
            fingerprint += kHex[digest[i] >> 4];
            fingerprint += kHex[digest[i] & 15];
        }
        context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context, certificate);
        SSL_CTX_use_PrivateKey(context, key);
        // The context holds its own references to the certificate and the key, so the local ones
        // can go.
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

// One handler call flattened into comparable values. number holds the channel, the status or the
// CSeq, depending on kind.
struct Item {
    int kind;  // 0 packet, 1 answer, 2 bad answer, 3 request
    int number;
    std::string bytes;
    bool operator==(const Item& o) const {
        return kind == o.kind && number == o.number && bytes == o.bytes;
    }
};

// The handlers keep the raw pointer, so the list must outlive the reader or connection they are
// given to.
rtsp::InterleavedReader::Handlers Recording(std::vector<Item>* items) {
    rtsp::InterleavedReader::Handlers handlers;
    handlers.isChannel = [](uint8_t channel) { return channel < 4; };
    handlers.onPacket = [items](uint8_t channel, uint8_t* data, size_t size, const uint8_t*) {
        items->push_back({0, channel, std::string(reinterpret_cast<char*>(data), size)});
    };
    handlers.onResponse = [items](rtsp::RtspResponse& head, std::string body) {
        items->push_back({1, head.status, body});
    };
    handlers.onBadResponse = [items](const rtsp::RtspResponse* head) {
        // -1 marks a bad answer that came without a parsed head.
        items->push_back({2, head != nullptr ? head->status : -1, ""});
    };
    handlers.onRequest = [items](rtsp::RtspRequestHead& head, std::string body) {
        items->push_back({3, head.cseq, head.method + body});
    };
    return handlers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ServerIdentity identity;
    if (size < 2 || size > 200000) return 0;
    const size_t pieceSeed = data[0];
    const uint8_t* payload = data + 1;
    const size_t payloadSize = size - 1;

    std::vector<Item> expected;
    {
        // The reference result: the same bytes through a bare reader in a single call, with no TLS
        // or record boundaries.
        rtsp::InterleavedReader reader;
        reader.feed(payload, payloadSize, Recording(&expected));
    }

    platform::SocketHandle clientEnd = platform::kInvalidSocket;
    platform::SocketHandle serverEnd = platform::kInvalidSocket;
    if (!platform::OpenStreamPair(&clientEnd, &serverEnd)) return 0;
    platform::UniqueSocket server(serverEnd);
    // Both ends run on this one thread, so a blocking server call would wait for bytes that only
    // loop.runOnce can send.
    platform::SetNonBlocking(serverEnd, true);
    SSL* ssl = SSL_new(identity.context);
    SSL_set_fd(ssl, serverEnd);
    SSL_set_accept_state(ssl);

    rtsp::EventLoop loop;
    rtsp::Environment env(loop);
    std::vector<Item> items;
    bool failed = false;
    {
        rtsp::RtspConnection connection(env, Recording(&items),
                                        [&](int, const std::string&) { failed = true; });
        rtsp::RtspConnection::Target target;
        target.host = "127.0.0.1";
        target.port = 322;
        target.tls = true;
        target.tlsOptions.fingerprint = identity.fingerprint;
        // Hands over the ready-made socket, so the host and port above are never dialled.
        target.opener = [clientEnd](const std::string&, uint16_t) { return clientEnd; };
        int error = 0;
        if (!connection.open(target, &error)) __builtin_trap();
        // Client and server take turns, since each handshake step needs the other side's last
        // message.
        for (int i = 0; i < 200 && SSL_is_init_finished(ssl) != 1; ++i) {
            loop.runOnce(0);
            SSL_do_handshake(ssl);
        }
        // The server can finish before the client has handled its last messages, hence these
        // further rounds.
        for (int i = 0; i < 20 && !connection.connected(); ++i) loop.runOnce(1);
        if (!connection.connected() || failed) __builtin_trap();
        // Records of 1..256 bytes, sizes from a small generator seeded by the first byte.
        size_t state = pieceSeed * 2654435761u + 1;
        size_t pos = 0;
        while (pos < payloadSize && !failed) {
            state = state * 1103515245u + 12345u;
            // The low 8 bits of such a generator repeat quickly and are shifted out. With a first
            // byte of 0, state goes from 1 to 1103527590, shifted 4310654, modulo 256 gives 126,
            // so the piece is 127 bytes.
            size_t piece = (state >> 8) % 256 + 1;
            if (piece > payloadSize - pos) piece = payloadSize - pos;
            const int n = SSL_write(ssl, payload + pos, static_cast<int>(piece));
            if (n > 0) pos += static_cast<size_t>(n);
            loop.runOnce(0);
        }
        // Lets the connection read what is still in the socket before it is destroyed.
        for (int i = 0; i < 50 && !failed; ++i) loop.runOnce(0);
    }
    // Freed while the server socket is still open; SSL_set_fd leaves closing the descriptor to its
    // owner.
    SSL_free(ssl);
    if (failed) __builtin_trap();
    // Order counts as well as content: a split, merged, missing or extra item makes the lists
    // differ.
    if (!(items == expected)) __builtin_trap();
    return 0;
}
