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
    if (!socket_.valid()) return;
    env_.loop().unwatch(socket_.get());
    if (connected_ && !failed_) {
        // An orderly end: FIN after what was sent, then the unread media read away, so that the
        // close does not reset the connection under a TEARDOWN the server has not read yet.
        platform::ShutdownSending(socket_.get());
        char scratch[16384];
        size_t drained = 0;
        while (drained < kCloseDrainBytes) {
            long n = platform::ReceiveBytes(socket_.get(), scratch, sizeof scratch);
            if (n <= 0) break;
            drained += static_cast<size_t>(n);
        }
    }
}

bool RtspConnection::open(uint32_t address, uint16_t port, int* error, const Opener& opener) {
    address_ = address;
    socket_.reset(opener ? opener(address, port)
                         : platform::OpenStreamSocket(platform::ProtocolByName("tcp")));
    if (!socket_.valid() || !platform::SetNonBlocking(socket_.get(), true)) {
        *error = opener && !socket_.valid() ? ECONNREFUSED : platform::LastSocketError();
        failed_ = true;
        return false;
    }
    if (opener) {
        connected_ = true;
    } else if (platform::ConnectIpv4(socket_.get(), address, port) != 0) {
        int e = platform::LastSocketError();
        if (!platform::IsInProgress(e)) {
            *error = e;
            failed_ = true;
            return false;
        }
    } else {
        connected_ = true;
    }
    env_.loop().watchReadable(socket_.get(), [this] { onReadable(); });
    updateWriteWatch();
    return true;
}

void RtspConnection::updateWriteWatch() {
    bool want = !failed_ && (!connected_ || !output_.empty());
    if (want == watchingWrite_) return;
    watchingWrite_ = want;
    env_.loop().watchWritable(
        socket_.get(), want ? EventLoop::Handler([this] { onWritable(); }) : EventLoop::Handler());
}

void RtspConnection::onWritable() {
    if (failed_) return;
    if (!connected_) {
        int pending = platform::PendingError(socket_.get());
        if (pending != 0) {
            fail(pending < 0 ? EIO : pending, "RTSP connect failed");
            return;
        }
        connected_ = true;
    }
    flush();
}

void RtspConnection::flush() {
    while (connected_ && !failed_ && !output_.empty()) {
        long n = platform::SendBytes(socket_.get(), output_.data(), output_.size());
        if (n < 0) {
            int e = platform::LastSocketError();
            if (platform::IsInProgress(e)) break;
            fail(e, "RTSP send failed");
            return;
        }
        output_.erase(0, static_cast<size_t>(n));
    }
    updateWriteWatch();
}

bool RtspConnection::send(const std::string& bytes) {
    if (failed_ || output_.size() + bytes.size() > kMaxOutputBytes) return false;
    output_ += bytes;
    flush();
    return !failed_;
}

void RtspConnection::sendInterleaved(uint8_t channel, const uint8_t* data, size_t size) {
    if (failed_ || size > 65535 || output_.size() + size + 4 > kMaxOutputBytes) return;
    char header[4] = {'$', static_cast<char>(channel), static_cast<char>(size >> 8),
                      static_cast<char>(size & 0xFF)};
    output_.append(header, 4);
    output_.append(reinterpret_cast<const char*>(data), size);
    flush();
}

void RtspConnection::flushBlocking(int waitMs) {
    uint32_t start = platform::TickCount();
    while (!failed_ && !output_.empty()) {
        int left = waitMs - static_cast<int>(platform::TicksSince(start));
        if (left <= 0) break;
        if (platform::WaitSocket(socket_.get(), platform::WaitFor::kWrite, left) != 1) break;
        if (!connected_) {
            if (platform::PendingError(socket_.get()) != 0) break;
            connected_ = true;
        }
        flush();
    }
}

void RtspConnection::onReadable() {
    if (!connected_) {
        // A refused connect shows as readable with a pending error.
        int pending = platform::PendingError(socket_.get());
        if (pending != 0) {
            fail(pending < 0 ? EIO : pending, "RTSP connect failed");
            return;
        }
        connected_ = true;
        flush();
    }
    bool received = false;
    for (int i = 0; i < kTcpReadsPerWakeup && !failed_; ++i) {
        long n = platform::ReceiveBytes(socket_.get(), reader_.writePointer(), reader_.writable());
        if (n > 0) {
            received = true;
            reader_.commit(static_cast<size_t>(n), handlers_);
            continue;
        }
        if (n == 0) {
            fail(ECONNRESET, "RTSP connection closed by the server");
            return;
        }
        int e = platform::LastSocketError();
        if (!platform::IsInProgress(e)) {
            fail(e, "RTSP receive failed");
            return;
        }
        break;
    }
    // What comes next is acknowledged at once: a server that writes an interleaved header apart
    // from its packet, with Nagle's algorithm on, holds the packet until the header is
    // acknowledged, and a delayed acknowledgement would hold it tens of milliseconds. The system
    // falls back to delayed acknowledgements on its own, so this is asked again after each read.
    if (received && !failed_) platform::SetQuickAck(socket_.get());
}

void RtspConnection::fail(int error, const std::string& what) {
    if (failed_) return;
    failed_ = true;
    connected_ = false;
    env_.loop().unwatch(socket_.get());
    watchingWrite_ = false;
    TRELVIK_LOG_ERROR("rtsp: %s (errno %d)", what.c_str(), error);
    auto onFailed = onFailed_;
    if (onFailed) onFailed(error, what);
}

}  // namespace rtsp
