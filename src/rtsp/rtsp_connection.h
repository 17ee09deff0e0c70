// The TCP connection of one RTSP client: the host name looked up off the loop (HostLookup, bounded
// in time), a non-blocking connect to its addresses in the resolver's order (IPv6 and IPv4), a
// queue of bytes to send that is written as the socket takes it, and the interleaved reader for
// what comes back. Failures (look-up, connect, send, receive, the peer closing) are reported once
// through onFailed; the connection is then dead. An RTSPS connection runs TLS on the socket
// (TlsSession): nothing is sent before the handshake is done and the certificate accepted. A
// tunnelled connection (RTSP over HTTP) reads on its GET socket and sends, base64-encoded, on
// a second POST socket (TunnelPost) that opens once the GET was answered 200. Loop
// thread only; owned by its RtspClient.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_lookup.h"
#include "platform/socket.h"
#include "platform/socket_address.h"
#include "rtsp/environment.h"
#include "rtsp/http_tunnel.h"
#include "rtsp/interleaved.h"
#include "rtsp/limits.h"
#include "rtsp/tls_session.h"

namespace rtsp {

class RtspConnection {
  public:
    RtspConnection(Environment& env, InterleavedReader::Handlers handlers,
                   std::function<void(int error, const std::string& what)> onFailed);
    ~RtspConnection();
    RtspConnection(const RtspConnection&) = delete;
    RtspConnection& operator=(const RtspConnection&) = delete;

    // Gives an already connected socket in place of the look-up and connect (the connection takes
    // it over); kInvalidSocket counts as a refused connect.
    using Opener = std::function<platform::SocketHandle(const std::string& host, uint16_t port)>;
    struct Target {
        std::string host;  // name, IPv4 or IPv6 text (no brackets)
        uint16_t port = 0;
        Opener opener;                          // null: look up and connect
        platform::HostLookup::Function lookUp;  // null: the system's resolver
        int lookUpTimeoutMs = 5000;             // the look-up fails with ETIMEDOUT after it
        bool tls = false;                       // RTSPS: TLS on the connection
        TlsOptions tlsOptions;
        // RTSP over HTTP (plain RTSP only): GET and POST to this path (the URL's, with its
        // query) at hostPort (the Host header); requests go base64-encoded on the POST side.
        bool httpTunnel = false;
        std::string tunnelPath;
        std::string hostPort;
        std::string userAgent;
    };
    // Starts looking up and connecting; false (with the error in *error) when that failed at once.
    bool open(const Target& target, int* error);
    bool failed() const { return failed_; }
    // Connected, and for RTSPS the handshake done and the certificate accepted.
    bool connected() const {
        return connected_ && (!tls_ || tls_->established()) && (!tunnel_ || post_ != nullptr);
    }
    // The address connected to (empty before, and for a given socket that has none).
    const platform::SocketAddress& peerAddress() const { return peer_; }

    // Queues bytes and writes what the socket takes now. False when the connection is dead or
    // the queue is full.
    bool send(const std::string& bytes);
    // One "$" frame; dropped when the queue is full.
    void sendInterleaved(uint8_t channel, const uint8_t* data, size_t size);
    // Writes what is queued, waiting at most waitMs for the socket (for TEARDOWN when the loop no
    // longer runs).
    void flushBlocking(int waitMs);

  private:
    void onLookedUp();
    void connectNext();
    bool onTcpConnected();
    bool startTls();
    void readTunnelAnswer();
    bool advanceTls();
    long receive(void* buffer, size_t capacity, bool* wouldBlock);
    long transmit(const void* data, size_t size, bool* wouldBlock);
    void onWritable();
    void onReadable();
    bool checkConnect();
    void flush();
    void fail(int error, const std::string& what);
    void updateWriteWatch();
    void watchSocket();

    Environment& env_;
    InterleavedReader::Handlers handlers_;
    std::function<void(int, const std::string&)> onFailed_;
    std::unique_ptr<platform::HostLookup> lookup_;
    TimerToken lookupTimer_ = 0;
    TimerToken attemptTimer_ = 0;
    TimerToken pendingReadTask_ = 0;
    std::vector<platform::SocketAddress> addresses_;
    size_t nextAddress_ = 0;
    int lastConnectError_ = 0;
    platform::UniqueSocket socket_;
    platform::SocketAddress peer_;
    std::string host_;
    bool wantTls_ = false;
    TlsOptions tlsOptions_;
    std::unique_ptr<TlsSession> tls_;  // after the TCP connect of an RTSPS connection
    bool tlsWantsWrite_ = false;
    bool tunnel_ = false;
    std::string tunnelGet_;             // the tunnel's GET, written on the main socket first
    std::string tunnelPost_;            // the POST head, sent once the GET was answered
    std::string tunnelHead_;            // the GET's answer head as it arrives
    std::unique_ptr<TunnelPost> post_;  // once the GET was answered 200
    InterleavedReader reader_;
    std::string output_;
    bool connected_ = false;
    bool failed_ = false;
    bool watchingWrite_ = false;
};

}  // namespace rtsp
