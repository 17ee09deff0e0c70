// The RTSP connection's socket over a loopback TCP pair, driven on the test thread: after it
// reads, the socket is back in quick-acknowledgement mode, so that a server writing an
// interleaved header apart from its packet (Nagle's algorithm on) never waits for a delayed
// acknowledgement.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "rtsp/environment.h"
#include "rtsp/event_loop.h"
#include "rtsp/rtsp_connection.h"

namespace {

// A connected loopback TCP pair: client() is handed to the connection, server() stays here.
class TcpPair {
  public:
    TcpPair() {
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            if (listener >= 0) ::close(listener);
            return;
        }
        client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client_ >= 0 && ::connect(client_, reinterpret_cast<sockaddr*>(&addr), len) == 0)
            server_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
    }
    ~TcpPair() {
        if (server_ >= 0) ::close(server_);
    }
    bool ok() const { return client_ >= 0 && server_ >= 0; }
    int client() const { return client_; }  // owned by the connection once opened
    int server() const { return server_; }

  private:
    int client_ = -1;
    int server_ = -1;
};

int QuickAck(int socket) {
    int value = -1;
    socklen_t len = sizeof value;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &value, &len) != 0) return -1;
    return value;
}

TEST(RtspConnection, AcknowledgesAtOnceAgainAfterEachRead) {
    TcpPair pair;
    ASSERT_TRUE(pair.ok());
    rtsp::EventLoop loop;
    rtsp::Environment env(loop);
    int packets = 0;
    int quickAckSeen = -1;  // as the second packet's handler reads it
    rtsp::InterleavedReader::Handlers handlers;
    handlers.isChannel = [](uint8_t channel) { return channel == 0; };
    handlers.onPacket = [&](uint8_t, uint8_t*, size_t, const uint8_t*) {
        if (++packets == 2) quickAckSeen = QuickAck(pair.client());
    };
    rtsp::RtspConnection connection(env, handlers, [](int, const std::string&) {});
    int error = 0;
    const int client = pair.client();
    rtsp::RtspConnection::Target target;
    target.host = "127.0.0.1";
    target.port = 554;
    target.opener = [client](const std::string&, uint16_t) {
        return static_cast<platform::SocketHandle>(client);
    };
    ASSERT_TRUE(connection.open(target, &error));

    // As the system does once the receiver sent something soon after receiving: from now on
    // acknowledgements are delayed.
    int off = 0;
    ASSERT_EQ(::setsockopt(client, IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off), 0);
    ASSERT_EQ(QuickAck(client), 0);
    // The second packet's handler sees the socket as the read of the first one left it. The
    // server sends each at once, so that neither waits for an acknowledgement (nor for the
    // delayed-acknowledgement timer, which would end the delay on its own).
    int on = 1;
    ASSERT_EQ(::setsockopt(pair.server(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on), 0);
    const uint8_t frame[] = {'$', 0, 0, 4, 0x80, 96, 0, 1};
    for (int expected = 1; expected <= 2; ++expected) {
        ASSERT_EQ(::send(pair.server(), frame, sizeof frame, 0),
                  static_cast<ssize_t>(sizeof frame));
        for (int i = 0; i < 100 && packets < expected; ++i) loop.runOnce(50);
    }
    ASSERT_EQ(packets, 2);
    EXPECT_EQ(quickAckSeen, 1);
    EXPECT_EQ(QuickAck(client), 1);
}

}  // namespace
