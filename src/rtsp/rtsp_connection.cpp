/*
 * Carries one RTSP byte stream over plain TCP, TLS or an HTTP GET/POST tunnel, driven by
 * event-loop callbacks. open() leads through the look-up and connectNext(), or straight from a
 * supplied socket, to onTcpConnected(), which starts TLS or the tunnel. Outgoing bytes gather in
 * output_, which flush() empties once the stream is ready, so sending may begin before the
 * connection stands; incoming bytes pass through reader_ to the handlers. These steps share
 * connected_, failed_ and the write watch, and fail() is the one-way exit that reports through
 * onFailed_.
 */
#include "rtsp/rtsp_connection.h"

#include <cerrno>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "rtsp/limits.h"

namespace rtsp {
RtspConnection::RtspConnection(Environment& env, InterleavedReader::Handlers handlers,
                               std::function<void(int, const std::string&)> onFailed)
    : env_(env), handlers_(std::move(handlers)), onFailed_(std::move(onFailed)) {}

RtspConnection::~RtspConnection() {
    // The timers and watches hold lambdas that capture this, so they have to be gone before the
    // object is.
    env_.loop().cancel(pendingReadTask_);
    env_.loop().cancel(lookupTimer_);
    env_.loop().cancel(attemptTimer_);
    if (lookup_) env_.loop().unwatch(lookup_->readyHandle());
    if (!socket_.valid()) return;
    env_.loop().unwatch(socket_.get());
    if (connected_ && !failed_) {
        if (tls_) tls_->close();
        // An orderly end: FIN after what was sent, then the unread media read away, so that the
        // close does not reset the connection under a TEARDOWN the server has not read yet.
        platform::ShutdownSending(socket_.get());
        char scratch[16384];
        size_t drained = 0;
        // The socket is non-blocking, so this takes what has already arrived and stops at the
        // first empty read; the byte limit ends it when a server keeps streaming.
        while (drained < kCloseDrainBytes) {
            long n = platform::ReceiveBytes(socket_.get(), scratch, sizeof scratch);
            if (n <= 0) break;
            drained += static_cast<size_t>(n);
        }
    }
}

bool RtspConnection::open(const Target& target, int* error) {
    host_ = target.host;
    wantTls_ = target.tls;
    tlsOptions_ = target.tlsOptions;
    // TLS wins over the tunnel: with both requested, tunnel_ stays false and the rest of the class
    // follows the plain TLS path.
    tunnel_ = target.httpTunnel && !target.tls;
    if (target.httpTunnel && target.tls)
        TRELVIK_LOG_INFO("rtsp: rtsps:// is not tunnelled over HTTP: connecting with TLS directly");
    if (tunnel_) {
        // Both requests carry the same cookie, by which the server pairs the GET and POST
        // connections.
        const std::string cookie = NewTunnelCookie();
        tunnelGet_ = TunnelGetRequest(target.tunnelPath, target.hostPort, cookie, target.userAgent);
        tunnelPost_ =
            TunnelPostRequest(target.tunnelPath, target.hostPort, cookie, target.userAgent);
    }
    // A supplied socket counts as connected at once. Errors on this path are returned through
    // *error and not through onFailed_.
    if (target.opener) {
        socket_.reset(target.opener(target.host, target.port));
        if (!socket_.valid() || !platform::SetNonBlocking(socket_.get(), true)) {
            *error = socket_.valid() ? platform::LastSocketError() : ECONNREFUSED;
            failed_ = true;
            return false;
        }
        platform::PeerAddressOf(socket_.get(), &peer_);
        connected_ = true;
        if (!onTcpConnected()) {
            *error = kTlsHandshakeFailed;
            return false;
        }
        watchSocket();
        return true;
    }
    // The look-up runs on its own thread; the loop goes on serving other sockets and timers.
    lookup_ = std::make_unique<platform::HostLookup>(
        target.host, target.port,
        target.lookUp ? target.lookUp : platform::HostLookup::Function(platform::LookUpHost));
    // The zero delay lets open() return true before onLookedUp() can fail.
    if (lookup_->done()) {
        // Numeric text: connected from the loop, so that a failure is reported from there too.
        lookupTimer_ = env_.loop().schedule(0, [this] {
            lookupTimer_ = 0;
            onLookedUp();
        });
        return true;
    }
    env_.loop().watchReadable(lookup_->readyHandle(), [this] { onLookedUp(); });
    // The option is in milliseconds and the loop counts microseconds: 5000 becomes 5000000. After
    // a time-out the handle is no longer watched and failed_ is set, so a late result is ignored.
    lookupTimer_ = env_.loop().schedule(int64_t(target.lookUpTimeoutMs) * 1000, [this] {
        lookupTimer_ = 0;
        env_.loop().unwatch(lookup_->readyHandle());
        fail(ETIMEDOUT, "RTSP host name look-up timed out");
    });
    return true;
}

void RtspConnection::onLookedUp() {
    if (failed_ || !lookup_->done()) return;
    env_.loop().unwatch(lookup_->readyHandle());
    env_.loop().cancel(lookupTimer_);
    const int error = lookup_->result(&addresses_);
    if (error != 0) {
        lastConnectError_ = error;
        fail(error, "RTSP host name does not resolve");
        return;
    }
    connectNext();
}

// Tries the remaining addresses in order. It is entered after the look-up, after a failed connect
// and from the attempt timer, so it first drops whatever attempt is still open.
void RtspConnection::connectNext() {
    env_.loop().cancel(attemptTimer_);
    if (socket_.valid()) {
        env_.loop().unwatch(socket_.get());
        // The flag belongs to the old socket. Left true, it would make updateWriteWatch() see no
        // change and leave the new socket without its write watch.
        watchingWrite_ = false;
        socket_.reset();
    }
    while (nextAddress_ < addresses_.size()) {
        // The index moves on before the attempt, so a later call continues with the next address
        // and does not repeat this one.
        const platform::SocketAddress& address = addresses_[nextAddress_++];
        socket_.reset(platform::OpenStreamSocketFor(address));
        if (!socket_.valid() || !platform::SetNonBlocking(socket_.get(), true)) {
            lastConnectError_ = platform::LastSocketError();
            socket_.reset();
            continue;
        }
        // Set before the result is known, because checkConnect() and the attempt timer log it and
        // the tunnel's POST connects to the same address.
        peer_ = address;
        if (platform::ConnectTo(socket_.get(), address) == 0) {
            connected_ = true;
            if (!onTcpConnected()) {
                fail(kTlsHandshakeFailed, "TLS could not start");
                return;
            }
            watchSocket();
            return;
        }
        const int e = platform::LastSocketError();
        if (!platform::IsInProgress(e)) {
            lastConnectError_ = e;
            TRELVIK_LOG_INFO("rtsp: connect to %s failed (errno %d)", address.text().c_str(), e);
            socket_.reset();
            continue;
        }
        watchSocket();
        // With two addresses, the first is limited to kConnectAttemptMs; the second gets no timer
        // here, as there is nothing left to switch to.
        if (nextAddress_ < addresses_.size()) {
            // Another address is left: this one gets a bounded time before it is given up.
            attemptTimer_ = env_.loop().schedule(int64_t(kConnectAttemptMs) * 1000, [this] {
                attemptTimer_ = 0;
                TRELVIK_LOG_INFO("rtsp: connect to %s takes too long, trying the next address",
                                 peer_.text().c_str());
                connectNext();
            });
        }
        return;
    }
    // No address worked, so no peer is reported. An empty address list leaves no earlier error,
    // and EADDRNOTAVAIL stands in for it.
    peer_ = platform::SocketAddress();
    fail(lastConnectError_ != 0 ? lastConnectError_ : EADDRNOTAVAIL, "RTSP connect failed");
}

bool RtspConnection::startTls() {
    std::string error;
    tls_ = TlsSession::create(host_, tlsOptions_, &error);
    if (!tls_) {
        TRELVIK_LOG_ERROR("rtsp: %s", error.c_str());
        return false;
    }
    tls_->attach(socket_.get());
    // The client speaks first: the handshake starts once the socket is writable.
    tlsWantsWrite_ = true;
    updateWriteWatch();
    return true;
}

// One handshake step; true once the session is established (what was queued may go out).
bool RtspConnection::advanceTls() {
    // Returning early lets onWritable() call this for each event, also long after the handshake.
    if (tls_->established()) return true;
    const TlsSession::Step step = tls_->handshake();
    // The handshake alternates between sending and receiving, so the write watch follows its
    // latest step; while it waits for input, the read watch drives it.
    tlsWantsWrite_ = step == TlsSession::Step::kWantWrite;
    if (step == TlsSession::Step::kFailed) {
        fail(tls_->failureCode(), tls_->failure());
        return false;
    }
    updateWriteWatch();
    return step == TlsSession::Step::kDone;
}

// Gives TLS and plain TCP one result form: a positive count, 0 when the peer closed, or negative
// with wouldBlock telling "try later" from a real error.
long RtspConnection::receive(void* buffer, size_t capacity, bool* wouldBlock) {
    if (tls_) return tls_->read(buffer, capacity, wouldBlock);
    long n = platform::ReceiveBytes(socket_.get(), buffer, capacity);
    *wouldBlock = n < 0 && platform::IsInProgress(platform::LastSocketError());
    return n;
}

long RtspConnection::transmit(const void* data, size_t size, bool* wouldBlock) {
    if (tls_) return tls_->write(data, size, wouldBlock);
    long n = platform::SendBytes(socket_.get(), data, size);
    *wouldBlock = n < 0 && platform::IsInProgress(platform::LastSocketError());
    return n;
}

void RtspConnection::watchSocket() {
    env_.loop().watchReadable(socket_.get(), [this] { onReadable(); });
    updateWriteWatch();
}

void RtspConnection::updateWriteWatch() {
    if (!socket_.valid()) return;
    // Writability is needed while a connect is pending, TLS wants to write, part of the GET is
    // left or direct output waits. Tunnel output does not count, since it leaves through post_'s
    // socket. An idle socket is nearly always writable, so watching it without need would keep
    // waking the loop.
    bool want = !failed_ && (!connected_ || tlsWantsWrite_ || !tunnelGet_.empty() ||
                             (!tunnel_ && connected() && !output_.empty()));
    if (want == watchingWrite_) return;
    watchingWrite_ = want;
    env_.loop().watchWritable(
        socket_.get(), want ? EventLoop::Handler([this] { onWritable(); }) : EventLoop::Handler());
}

// For a connect in progress: true once it completed; on a failure the next address is tried
// (or the connection fails) and false is returned.
bool RtspConnection::checkConnect() {
    if (connected_) return true;
    int pending = platform::PendingError(socket_.get());
    if (pending != 0) {
        // A negative value means the error could not be read, so EIO is recorded in its place.
        lastConnectError_ = pending < 0 ? EIO : pending;
        TRELVIK_LOG_INFO("rtsp: connect to %s failed (errno %d)", peer_.text().c_str(),
                         lastConnectError_);
        // This may replace socket_ or fail the connection, so callers have to return at once when
        // they get false.
        connectNext();
        return false;
    }
    // Left running, the timer would call connectNext() and drop the connection that has just been
    // made.
    env_.loop().cancel(attemptTimer_);
    connected_ = true;
    if (!onTcpConnected()) {
        fail(kTlsHandshakeFailed, "TLS could not start");
        return false;
    }
    return true;
}

// The TCP connection stands: TLS starts, or the tunnel's GET goes out.
bool RtspConnection::onTcpConnected() {
    if (wantTls_) return startTls();
    if (tunnel_) {
        long n = platform::SendBytes(socket_.get(), tunnelGet_.data(), tunnelGet_.size());
        // The socket may take just part: if 150 of 200 bytes go out, 50 stay and onWritable()
        // sends them. An error is not handled here; it shows up in the next send there.
        if (n > 0) tunnelGet_.erase(0, static_cast<size_t>(n));
        updateWriteWatch();
    }
    return true;
}

void RtspConnection::readTunnelAnswer() {
    char scratch[1024];
    // Reads until the answer's head is complete. An incomplete head stays in tunnelHead_ across
    // calls, so it may arrive in several pieces.
    while (post_ == nullptr && !failed_) {
        const long n = platform::ReceiveBytes(socket_.get(), scratch, sizeof scratch);
        if (n == 0) {
            fail(ECONNRESET, "RTSP over HTTP: the server closed the GET connection");
            return;
        }
        if (n < 0) {
            if (!platform::IsInProgress(platform::LastSocketError()))
                fail(platform::LastSocketError(), "RTSP over HTTP: receive failed");
            return;
        }
        tunnelHead_.append(scratch, static_cast<size_t>(n));
        int status = 0;
        size_t head = 0;
        switch (ParseTunnelAnswer(tunnelHead_.data(), tunnelHead_.size(), &status, &head)) {
            case TunnelAnswer::kIncomplete:
                continue;
            case TunnelAnswer::kMalformed:
                fail(EPROTO, "RTSP over HTTP: the GET was not answered in HTTP");
                return;
            case TunnelAnswer::kRefused:
                TRELVIK_LOG_ERROR("rtsp: RTSP over HTTP refused: HTTP %d", status);
                fail(ECONNREFUSED, "RTSP over HTTP: the tunnel was refused");
                return;
            case TunnelAnswer::kOpen:
                // Leaves the switch only; the code below then opens the POST side.
                break;
        }
        post_ = std::make_unique<TunnelPost>(
            env_, [this](int error, const std::string& what) { fail(error, what); });
        if (!post_->open(peer_, tunnelPost_)) {
            fail(platform::LastSocketError(), "RTSP over HTTP: the POST connection failed");
            return;
        }
        // What came after the head is the RTSP stream.
        const std::string rest = tunnelHead_.substr(head);
        tunnelHead_.clear();
        if (!rest.empty())
            reader_.feed(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), handlers_);
        // Requests queued while there was no POST connection go out now.
        flush();
    }
}

// The steps run in the order the connection is built: TCP connect, TLS handshake, the rest of the
// GET, then queued output. Each one that is not finished ends the call.
void RtspConnection::onWritable() {
    if (failed_ || !socket_.valid()) return;
    if (!checkConnect()) return;
    if (tls_ && !advanceTls()) return;
    if (!tunnelGet_.empty()) {
        const long n = platform::SendBytes(socket_.get(), tunnelGet_.data(), tunnelGet_.size());
        if (n < 0 && !platform::IsInProgress(platform::LastSocketError())) {
            fail(platform::LastSocketError(), "RTSP over HTTP: send failed");
            return;
        }
        if (n > 0) tunnelGet_.erase(0, static_cast<size_t>(n));
        updateWriteWatch();
    }
    flush();
}

void RtspConnection::flush() {
    if (tunnel_) {
        // Encoded already; the POST side writes it as its socket takes it.
        if (post_ != nullptr && !output_.empty() && !failed_) {
            if (!post_->send(output_)) {
                if (!failed_) TRELVIK_LOG_ERROR("rtsp: tunnel output queue full, bytes dropped");
            }
            output_.clear();
        }
        return;
    }
    // A partial send removes just the bytes taken and tries again. When the socket is full the
    // rest stays in output_, and the write watch set below resumes it.
    while (connected() && !failed_ && !output_.empty()) {
        bool wouldBlock = false;
        long n = transmit(output_.data(), output_.size(), &wouldBlock);
        if (n < 0) {
            if (wouldBlock) break;
            if (tls_) {
                fail(EIO, tls_->failure());
            } else {
                fail(platform::LastSocketError(), "RTSP send failed");
            }
            return;
        }
        output_.erase(0, static_cast<size_t>(n));
    }
    updateWriteWatch();
}

bool RtspConnection::send(const std::string& bytes) {
    const std::string encoded = tunnel_ ? TunnelEncode(bytes) : std::string();
    const std::string& out = tunnel_ ? encoded : bytes;
    // The limit is tested on the encoded size, and a message that does not fit is refused whole,
    // so the stream does not carry half a request.
    if (failed_ || output_.size() + out.size() > kMaxOutputBytes) return false;
    output_ += out;
    flush();
    return !failed_;
}

void RtspConnection::sendInterleaved(uint8_t channel, const uint8_t* data, size_t size) {
    // The length field has two bytes, so a packet above 65535 cannot be framed. A packet that does
    // not fit in the queue is dropped without an error.
    if (failed_ || size > 65535 || output_.size() + size + 4 > kMaxOutputBytes) return;
    // The length goes high byte first: 1400 is 0x0578, so the header ends in 0x05 0x78.
    char header[4] = {'$', static_cast<char>(channel), static_cast<char>(size >> 8),
                      static_cast<char>(size & 0xFF)};
    if (tunnel_) {
        // Header and packet are joined so that send() encodes them as one unit.
        std::string frame(header, 4);
        frame.append(reinterpret_cast<const char*>(data), size);
        send(frame);
        return;
    }
    output_.append(header, 4);
    output_.append(reinterpret_cast<const char*>(data), size);
    flush();
}

void RtspConnection::flushBlocking(int waitMs) {
    if (tunnel_) {
        flush();
        if (post_ != nullptr) post_->flushBlocking(waitMs);
        return;
    }
    // Works without a running loop by waiting on the socket itself. Each round waits for the
    // remaining time only: with 500 ms allowed and 200 spent, 300 are left.
    uint32_t start = platform::TickCount();
    while (!failed_ && !output_.empty() && socket_.valid()) {
        int left = waitMs - static_cast<int>(platform::TicksSince(start));
        if (left <= 0) break;
        if (platform::WaitSocket(socket_.get(), platform::WaitFor::kWrite, left) != 1) break;
        if (!connected()) break;  // still connecting or in the TLS handshake: nothing to flush
        flush();
    }
}

void RtspConnection::onReadable() {
    if (failed_ || !socket_.valid()) return;
    if (!connected_) {
        // A refused connect shows as readable with a pending error.
        if (!checkConnect()) return;
        // With TLS, output has to wait for the handshake below.
        if (!tls_) flush();
    }
    if (tls_ && !tls_->established()) {
        if (!advanceTls()) return;
        flush();
    }
    if (tunnel_ && post_ == nullptr) {
        readTunnelAnswer();
        // failed_ is tested too, because post_ is already set when its open() fails.
        if (failed_ || post_ == nullptr) return;
    }
    bool received = false;
    bool drained = false;
    // The number of reads is bounded so that one busy stream cannot hold up the loop's other
    // sockets and timers. Handlers run inside commit() and may lead to a failure, so failed_ is
    // tested before each read.
    for (int i = 0; i < kTcpReadsPerWakeup && !failed_; ++i) {
        bool wouldBlock = false;
        long n = receive(reader_.writePointer(), reader_.writable(), &wouldBlock);
        if (n > 0) {
            received = true;
            reader_.commit(static_cast<size_t>(n), handlers_);
            continue;
        }
        if (n == 0) {
            fail(ECONNRESET, "RTSP connection closed by the server");
            return;
        }
        if (wouldBlock) {
            drained = true;
            break;
        }
        if (tls_) {
            fail(EIO, tls_->failure().empty() ? "TLS receive failed" : tls_->failure());
        } else {
            fail(platform::LastSocketError(), "RTSP receive failed");
        }
        return;
    }
    // Decrypted bytes left inside TLS announce themselves by no socket event: read on soon.
    if (!drained && !failed_ && tls_ && tls_->pending() && pendingReadTask_ == 0)
        pendingReadTask_ = env_.loop().schedule(0, [this] {
            // Cleared first, so that onReadable() can schedule another round if TLS still holds
            // data.
            pendingReadTask_ = 0;
            onReadable();
        });
    // What comes next is acknowledged at once: a server that writes an interleaved header apart
    // from its packet, with Nagle's algorithm on, holds the packet until the header is
    // acknowledged, and a delayed acknowledgement would hold it tens of milliseconds. The system
    // falls back to delayed acknowledgements on its own, so this is asked again after each read.
    if (received && !failed_) platform::SetQuickAck(socket_.get());
}

void RtspConnection::fail(int error, const std::string& what) {
    // The first failure wins; later ones are neither logged nor reported.
    if (failed_) return;
    failed_ = true;
    connected_ = false;
    env_.loop().cancel(attemptTimer_);
    env_.loop().cancel(lookupTimer_);
    env_.loop().cancel(pendingReadTask_);
    if (socket_.valid()) env_.loop().unwatch(socket_.get());
    watchingWrite_ = false;
    TRELVIK_LOG_ERROR("rtsp: %s (errno %d)", what.c_str(), error);
    // State is already final here, so a send() from the callback returns false. The call goes
    // through a local copy and comes last, so nothing here depends on onFailed_ staying unchanged.
    auto onFailed = onFailed_;
    if (onFailed) onFailed(error, what);
}

}  // namespace rtsp
