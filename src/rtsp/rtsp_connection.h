// The TCP connection of one RTSP client: a non-blocking connect, a queue of bytes to send that is
// written as the socket takes it, and the interleaved reader for what comes back. Failures
// (connect, send, receive, the peer closing) are reported once through onFailed; the connection is
// then dead. Loop thread only; owned by its RtspClient.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/socket.h"
#include "rtsp/environment.h"
#include "rtsp/interleaved.h"
#include "rtsp/limits.h"

namespace rtsp {

class RtspConnection {
  public:
    RtspConnection(Environment& env, InterleavedReader::Handlers handlers,
                   std::function<void(int error, const std::string& what)> onFailed);
    ~RtspConnection();
    RtspConnection(const RtspConnection&) = delete;
    RtspConnection& operator=(const RtspConnection&) = delete;

    // Starts connecting; false (with the error in *error) when that failed at once. An opener
    // gives an already connected socket instead (the connection takes it over).
    using Opener = std::function<platform::SocketHandle(uint32_t address, uint16_t port)>;
    bool open(uint32_t address, uint16_t port, int* error, const Opener& opener = nullptr);
    bool failed() const { return failed_; }
    bool connected() const { return connected_; }
    uint32_t peerAddress() const { return address_; }

    // Queues bytes and writes what the socket takes now. False when the connection is dead or
    // the queue is full.
    bool send(const std::string& bytes);
    // One "$" frame; dropped when the queue is full.
    void sendInterleaved(uint8_t channel, const uint8_t* data, size_t size);
    // Writes what is queued, waiting at most waitMs for the socket (for TEARDOWN when the loop no
    // longer runs).
    void flushBlocking(int waitMs);

  private:
    void onWritable();
    void onReadable();
    void flush();
    void fail(int error, const std::string& what);
    void updateWriteWatch();

    Environment& env_;
    InterleavedReader::Handlers handlers_;
    std::function<void(int, const std::string&)> onFailed_;
    platform::UniqueSocket socket_;
    InterleavedReader reader_;
    std::string output_;
    uint32_t address_ = 0;
    bool connected_ = false;
    bool failed_ = false;
    bool watchingWrite_ = false;
};

}  // namespace rtsp
