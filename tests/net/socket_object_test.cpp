// CSocketObject against scripted loopback peers: connect inputs and failures, single-call and
// exact receives, the waits, and the life cycle (Close, reuse).
#include "net/socket_object.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/settings.h"
#include "platform/socket_address.h"
#include "support/loopback_ports.h"
#include "support/scripted_peer.h"

namespace {

using rtsp_access::CSocketObject;
using trelvik_test::Script;
using trelvik_test::ScriptedPeer;

constexpr uint32_t kShortTimeoutMs = 300;

bool IsNonBlocking(const CSocketObject& s) {
    return (::fcntl(s.socket(), F_GETFL, 0) & O_NONBLOCK) != 0;
}

TEST(SocketObject, StartsEmpty) {
    CSocketObject s;
    EXPECT_EQ(s.socket(), platform::kInvalidSocket);
    EXPECT_FALSE(s.closed());
    EXPECT_EQ(s.remotePort(), 0);
    EXPECT_EQ(s.localPort(), 0);
    EXPECT_EQ(s.timeoutMs(), 5000u);
    EXPECT_TRUE(s.remoteHost().empty());
    EXPECT_TRUE(s.localAddress().empty());
    EXPECT_TRUE(rtsp_access::EnsureWinsockStarted());
}

TEST(SocketObject, CreateByProtocolName) {
    struct Case {
        const char* protocol;
        bool made;
    };
    for (const Case& c : std::vector<Case>{
             {"tcp", true}, {"", true}, {nullptr, true}, {"no-such-protocol", false}}) {
        CSocketObject s;
        EXPECT_EQ(s.Create(c.protocol), c.made) << (c.protocol ? c.protocol : "(null)");
        EXPECT_EQ(s.socket() != platform::kInvalidSocket, c.made);
    }
}

TEST(SocketObject, ConnectRejectsBadTargetsWithoutTouchingTheSocket) {
    ScriptedPeer peer(Script().Close());
    ASSERT_TRUE(peer.ok());
    struct Case {
        std::string host;
        int32_t port;
    };
    const std::vector<Case> cases = {
        {"", peer.port()},                               // empty host
        {"127.0.0.1", 0},                                // port 0
        {"127.0.0.1", -1},                               // negative port
        {"127.0.0.1", 65536 + peer.port()},              // beyond 16 bits (never truncated)
        {"localhost", peer.port()},                      // a name: never resolved
        {"device.invalid", peer.port()},                 // a DNS name
        {"127.0.0.1 ", peer.port()},                     // not exactly dotted text
        {std::string("127.0.0.1\0x", 11), peer.port()},  // embedded NUL
    };
    for (const Case& c : cases) {
        CSocketObject s;
        ASSERT_TRUE(s.Create("tcp"));
        platform::SocketHandle before = s.socket();
        uint32_t start = platform::TickCount();
        EXPECT_EQ(s.Connect(c.host, c.port, 1000), -1) << c.host << ":" << c.port;
        EXPECT_LT(platform::TicksSince(start), 500u);
        EXPECT_EQ(s.socket(), before);
        EXPECT_FALSE(s.closed());
        EXPECT_TRUE(s.remoteHost().empty());
    }
    // None of them reached the peer listening on 127.0.0.1.
    EXPECT_EQ(peer.ConnectionCount(), 0u);
}

TEST(SocketObject, ConnectRecordsBothEndsAndRestoresBlocking) {
    for (uint32_t ms : {0u, 1000u}) {
        ScriptedPeer peer(Script().Stall());
        ASSERT_TRUE(peer.ok());
        CSocketObject s;
        ASSERT_TRUE(s.Create("tcp"));
        ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), ms), 0);
        EXPECT_FALSE(s.closed());
        EXPECT_EQ(s.remoteHost(), "127.0.0.1");
        EXPECT_EQ(s.remotePort(), peer.port());
        EXPECT_EQ(s.localAddress(), "127.0.0.1");
        EXPECT_GT(s.localPort(), 0);
        EXPECT_EQ(s.timeoutMs(), ms);
        EXPECT_FALSE(IsNonBlocking(s));
        EXPECT_TRUE(peer.WaitForConnections(1, 2000));
    }
}

// A resolved address of either family (the HTTP queries of a URL start): the same bounded
// connect, and the socket is made for the address's family; dotted text stays IPv4 only.
TEST(SocketObject, ConnectByAddressReachesEitherFamily) {
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "::1" : "127.0.0.1");
        ScriptedPeer peer(std::vector<Script>{Script().Expect(4)}, ipv6);
        ASSERT_TRUE(peer.ok());
        CSocketObject s;
        ASSERT_TRUE(s.Create("tcp"));  // an IPv4 socket, replaced for an IPv6 address
        EXPECT_EQ(s.Connect(std::string(peer.host()), peer.port(), 1000), ipv6 ? -1 : 0);
        if (ipv6) {
            EXPECT_EQ(s.connectError(), EINVAL);
        }
        ASSERT_EQ(s.Connect(platform::SocketAddress::FromText(peer.host(), peer.port()), 1000), 0);
        EXPECT_EQ(s.connectError(), 0);
        EXPECT_EQ(s.remoteHost(), peer.host());
        EXPECT_EQ(s.remotePort(), peer.port());
        EXPECT_EQ(s.localAddress(), peer.host());
        EXPECT_GT(s.localPort(), 0);
        EXPECT_EQ(s.timeoutMs(), 1000u);
        EXPECT_FALSE(IsNonBlocking(s));
        EXPECT_EQ(s.Send("ping", 4), 4);
        // IPv4: the dotted-text connect was the first connection, closed by the replacement.
        const size_t connections = ipv6 ? 1 : 2;
        ASSERT_TRUE(peer.WaitForFinished(connections, 2000));
        EXPECT_EQ(peer.Received(connections - 1), "ping");
    }
    trelvik_test::RefusingPort refusing;
    CSocketObject s;
    EXPECT_EQ(s.Connect(platform::SocketAddress::FromText("127.0.0.1", refusing.port()), 1000), -1);
    EXPECT_EQ(s.connectError(), ECONNREFUSED);
    EXPECT_EQ(s.Connect(platform::SocketAddress(), 1000), -1);
    EXPECT_EQ(s.connectError(), EINVAL);
}

TEST(SocketObject, RefusedConnectFailsAtOnceAndLeavesTheSocketOpen) {
    trelvik_test::RefusingPort refusing;
    ASSERT_TRUE(refusing.ok());
    CSocketObject s;
    ASSERT_TRUE(s.Create("tcp"));
    uint32_t start = platform::TickCount();
    EXPECT_EQ(s.Connect("127.0.0.1", refusing.port(), 2000), -1);
    EXPECT_LT(platform::TicksSince(start), 1000u);
    EXPECT_NE(s.socket(), platform::kInvalidSocket);
    EXPECT_TRUE(IsNonBlocking(s));  // left as the connect made it; the caller closes
    EXPECT_EQ(s.Close(), 0);
    // Still usable: a new socket and a working connect.
    ScriptedPeer peer(Script().Close());
    ASSERT_TRUE(s.Create("tcp"));
    EXPECT_EQ(s.Connect("127.0.0.1", peer.port(), 1000), 0);
    EXPECT_FALSE(s.closed());
}

TEST(SocketObject, FailedConnectKeepsTheClosedFlag) {
    trelvik_test::RefusingPort refusing;
    CSocketObject s;
    ASSERT_TRUE(s.Create("tcp"));
    s.Close();
    ASSERT_TRUE(s.Create("tcp"));
    EXPECT_EQ(s.Connect("127.0.0.1", refusing.port(), 1000), -1);
    EXPECT_TRUE(s.closed());
    EXPECT_EQ(s.Send("x", 1), -1);
}

TEST(SocketObject, UnansweredConnectEndsAfterItsTimeout) {
    trelvik_test::SilentPort silent;
    ASSERT_TRUE(silent.ok()) << "could not fill the accept queue";
    CSocketObject s;
    ASSERT_TRUE(s.Create("tcp"));
    uint32_t start = platform::TickCount();
    EXPECT_EQ(s.Connect("127.0.0.1", silent.port(), kShortTimeoutMs), -1);
    uint32_t elapsed = platform::TicksSince(start);
    EXPECT_GE(elapsed, kShortTimeoutMs - 20);
    EXPECT_LT(elapsed, kShortTimeoutMs + 700);
}

TEST(SocketObject, SendAndReceiveAreSingleCalls) {
    ScriptedPeer peer(Script().Expect(5).Send("world").ReadUntilClosed());
    CSocketObject s;
    ASSERT_TRUE(s.Create("tcp"));
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 1000), 0);
    EXPECT_EQ(s.Send("hello", 5), 5);
    ASSERT_EQ(s.WaitReadable(2000), 1);
    char buffer[16] = {};
    EXPECT_EQ(s.Receive(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    // Bad ranges are refused before any system call.
    EXPECT_EQ(s.Send(nullptr, 4), -1);
    EXPECT_EQ(s.Send("x", -1), -1);
    EXPECT_EQ(s.Receive(nullptr, 4), -1);
    EXPECT_EQ(s.Receive(buffer, -1), -1);
    s.Close();
    ASSERT_TRUE(peer.WaitForFinished(1, 2000));
    EXPECT_EQ(peer.Received(0), "hello");
}

TEST(SocketObject, ReceiveExactlyJoinsPieces) {
    ScriptedPeer peer(Script().Send("abc").Delay(50).Send("defgh").Stall());
    CSocketObject s;
    ASSERT_TRUE(s.Create("tcp"));
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 2000), 0);
    char buffer[8] = {};
    EXPECT_EQ(s.ReceiveExactly(buffer, 8), 8);
    EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
}

TEST(SocketObject, ReceiveExactlyNeverReportsAPartialArrival) {
    struct Case {
        const char* name;
        Script script;
        bool waitsOneTimeout;
    };
    std::vector<Case> cases;
    cases.push_back({"silence after 3 bytes", Script().Send("abc").Stall(), true});
    cases.push_back({"close after 3 bytes", Script().Send("abc").Close(), false});
    cases.push_back({"reset after 3 bytes", Script().Send("abc").Delay(30).Reset(), false});
    for (Case& c : cases) {
        ScriptedPeer peer(c.script);
        CSocketObject s;
        ASSERT_TRUE(s.Create("tcp"));
        ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), kShortTimeoutMs), 0);
        char buffer[8] = {};
        uint32_t start = platform::TickCount();
        int32_t r = s.ReceiveExactly(buffer, 8);
        uint32_t elapsed = platform::TicksSince(start);
        EXPECT_TRUE(r == 0 || r == -1) << c.name << ": " << r;
        if (c.waitsOneTimeout) {
            EXPECT_GE(elapsed, kShortTimeoutMs - 20) << c.name;
            EXPECT_LT(elapsed, 2 * kShortTimeoutMs + 200) << c.name;
        } else {
            EXPECT_LT(elapsed, kShortTimeoutMs) << c.name;
        }
        EXPECT_EQ(std::string(buffer, 3), "abc") << c.name;
    }
}

// A peer that trickles one byte within each wait no longer keeps the read alive: the whole read
// ends about one time-out after it began (a few bytes need almost nothing at the floor rate).
TEST(SocketObject, ReceiveExactlyEndsWhenAPeerTricklesBytes) {
    const int dripMs = 200;
    Script script;
    for (int i = 0; i < 20; ++i)
        script.Send(std::string(1, static_cast<char>('a' + i))).Delay(dripMs);
    ScriptedPeer peer(script.Stall());
    CSocketObject s;
    ASSERT_TRUE(s.Create("tcp"));
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 1000), 0);
    char buffer[20] = {};
    uint32_t start = platform::TickCount();
    int32_t r = s.ReceiveExactly(buffer, 20);
    uint32_t elapsed = platform::TicksSince(start);
    EXPECT_EQ(r, 0);  // a time-out
    EXPECT_GE(elapsed, 950u);
    EXPECT_LT(elapsed, 1500u);  // 20 bytes at this pace would take 4 s
    EXPECT_EQ(buffer[0], 'a');
}

// A long read at a healthy pace may take many time-outs: the budget grows with its length.
TEST(SocketObject, ReceiveExactlyOfALongSteadyStreamTakesAsLongAsItNeeds) {
    const size_t piece = 8192;
    const int pieces = 8;
    Script script;
    std::string sent;
    for (int i = 0; i < pieces; ++i) {
        std::string bytes(piece, static_cast<char>('A' + i));
        sent += bytes;
        script.Send(bytes).Delay(100);
    }
    ScriptedPeer peer(script.Stall());
    CSocketObject s;
    ASSERT_TRUE(s.Create("tcp"));
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 300), 0);  // the stream lasts 0.7 s
    std::string buffer(sent.size(), '\0');
    EXPECT_EQ(s.ReceiveExactly(&buffer[0], static_cast<int32_t>(buffer.size())),
              static_cast<int32_t>(sent.size()));
    EXPECT_EQ(buffer, sent);
}

// After a blocking connect (time-out 0) the waits keep the default time-out: bytes that come a
// little later are read, and a silent peer ends the read after that default, not at once.
TEST(SocketObject, ReceiveExactlyAfterABlockingConnectWaitsTheDefault) {
    ScriptedPeer peer(Script().Delay(50).Send("abcdefgh").Stall());
    CSocketObject s;
    ASSERT_TRUE(s.Create("tcp"));
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 0), 0);
    EXPECT_EQ(s.timeoutMs(), 0u);
    EXPECT_EQ(s.waitTimeoutMs(), rtsp_access::kDefaultSocketTimeoutMs);
    char buffer[8] = {};
    EXPECT_EQ(s.ReceiveExactly(buffer, 8), 8);
    EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
}

// A peer that accepts and never reads: once the system's buffers are full, a send ends after
// one wait without room (the connect's time-out) with what went out, never blocking for good.
TEST(SocketObject, SendToAPeerThatStopsReadingEnds) {
    ScriptedPeer peer(Script().Stall());
    CSocketObject s;
    ASSERT_TRUE(s.Create("tcp"));
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), kShortTimeoutMs), 0);
    const std::vector<char> picture(8 * 1024 * 1024, 'p');
    std::atomic<bool> returned{false};
    int32_t result = 0;
    std::thread sender([&] {
        result = s.Send(picture.data(), static_cast<int32_t>(picture.size()));
        returned = true;
    });
    // The bound is the time-out plus 8 MiB at the floor rate; a send that is still blocked
    // long after one time-out is woken by the shutdown and fails the test.
    const uint32_t start = platform::TickCount();
    while (!returned && platform::TicksSince(start) < 20000) platform::SleepMs(10);
    const bool ended = returned.load();
    if (!ended) s.Shutdown();
    sender.join();
    ASSERT_TRUE(ended) << "the send blocked";
    EXPECT_GT(result, 0) << "the system's buffers took some";
    EXPECT_LT(result, static_cast<int32_t>(picture.size()));
    EXPECT_EQ(s.lastSendError(), ETIMEDOUT);
}

// A peer that reads: a send larger than the system's buffers goes out whole in one call.
TEST(SocketObject, SendOfMoreThanTheBuffersHoldGoesOutWhole) {
    const size_t size = 6 * 1024 * 1024;
    ScriptedPeer peer(Script().Expect(size).ReadUntilClosed());
    CSocketObject s;
    ASSERT_TRUE(s.Create("tcp"));
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), kShortTimeoutMs), 0);
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7);
    EXPECT_EQ(s.Send(data.data(), static_cast<int32_t>(size)), static_cast<int32_t>(size));
    s.Close();
    ASSERT_TRUE(peer.WaitForFinished(1, 5000));
    // The peer keeps the first MiB of what it read: those bytes came in order.
    const std::string received = peer.Received(0);
    ASSERT_FALSE(received.empty());
    EXPECT_TRUE(received == data.substr(0, received.size())) << "the bytes arrive in order";
}

TEST(SocketObject, ReceiveExactlyOfNothingAndBadRanges) {
    CSocketObject s;
    char buffer[4];
    EXPECT_EQ(s.ReceiveExactly(buffer, 0), 0);
    EXPECT_EQ(s.ReceiveExactly(buffer, -1), -1);
    EXPECT_EQ(s.ReceiveExactly(nullptr, 4), -1);
    EXPECT_EQ(s.ReceiveExactly(buffer, 4), -1);  // no socket: the wait fails at once
}

TEST(SocketObject, SendAndReceiveAfterCloseFailAtOnce) {
    ScriptedPeer peer(Script().Send("data").Stall());
    CSocketObject s;
    ASSERT_TRUE(s.Create("tcp"));
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 1000), 0);
    ASSERT_EQ(s.WaitReadable(2000), 1);
    EXPECT_EQ(s.Close(), 0);
    char buffer[8];
    uint32_t start = platform::TickCount();
    EXPECT_EQ(s.Send("x", 1), -1);
    EXPECT_EQ(s.Receive(buffer, sizeof buffer), -1);
    EXPECT_EQ(s.WaitReadable(1000), -1);
    EXPECT_EQ(s.WaitWritable(), -1);
    EXPECT_LT(platform::TicksSince(start), 50u);
}

TEST(SocketObject, CloseTwice) {
    CSocketObject s;
    EXPECT_EQ(s.Close(), -1);  // nothing to close, still marks it closed
    EXPECT_TRUE(s.closed());
    ASSERT_TRUE(s.Create("tcp"));
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(s.Close(), -1);
    EXPECT_EQ(s.socket(), platform::kInvalidSocket);
    EXPECT_TRUE(s.closed());
}

TEST(SocketObject, WaitReadableReportsDataSilenceAndEnd) {
    ScriptedPeer peer(Script().Delay(150).Send("x").Expect(1).Close());
    CSocketObject s;
    EXPECT_EQ(s.WaitReadable(10), -1);  // no socket
    ASSERT_TRUE(s.Create("tcp"));
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 1000), 0);
    EXPECT_EQ(s.WaitReadable(20), 0);
    EXPECT_EQ(s.WaitReadable(-1), -1);  // a negative time-out is an error, never endless
    EXPECT_EQ(s.WaitReadable(2000), 1);
    char c = 0;
    EXPECT_EQ(s.Receive(&c, 1), 1);
    EXPECT_EQ(s.Send("y", 1), 1);
    EXPECT_EQ(s.WaitReadable(2000), 1);  // the peer's close reads as readable ...
    EXPECT_EQ(s.Receive(&c, 1), 0);      // ... and then as the end of the stream
}

// Fills the socket's send buffer against a peer that never reads; false if it never fills.
bool FillSendBuffer(CSocketObject& s) {
    if (!s.SetNonBlocking(true)) return false;
    std::vector<char> chunk(64 * 1024, 'z');
    for (int i = 0; i < 2000; ++i) {
        if (s.Send(chunk.data(), static_cast<int32_t>(chunk.size())) < 0) return true;
    }
    return false;
}

TEST(SocketObject, WaitWritableWaitsTheWaitTimeSettingInMilliseconds) {
    auto& settings = platform::GlobalSettings();
    const int32_t saved = settings.waitTime;
    struct Case {
        int32_t waitTime;
        uint32_t atLeast;
        uint32_t below;
    };
    for (const Case& c : std::vector<Case>{{5, 0, 60}, {200, 190, 600}}) {
        settings.waitTime = c.waitTime;
        ScriptedPeer peer(Script().Stall());
        CSocketObject s;
        ASSERT_TRUE(s.Create("tcp"));
        ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 1000), 0);
        EXPECT_EQ(s.WaitWritable(), 1);
        ASSERT_TRUE(FillSendBuffer(s));
        uint32_t start = platform::TickCount();
        EXPECT_EQ(s.WaitWritable(), 0);
        uint32_t elapsed = platform::TicksSince(start);
        EXPECT_GE(elapsed, c.atLeast) << c.waitTime;
        EXPECT_LT(elapsed, c.below) << c.waitTime;
    }
    settings.waitTime = saved;
}

TEST(SocketObject, ShutdownWakesABlockedReceive) {
    ScriptedPeer peer(Script().Stall());
    CSocketObject s;
    ASSERT_TRUE(s.Create("tcp"));
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 1000), 0);
    std::thread receiver([&] {
        char c;
        EXPECT_EQ(s.Receive(&c, 1), 0);
    });
    ASSERT_TRUE(peer.WaitForConnections(1, 2000));
    platform::SleepMs(50);  // let the receiver block
    s.Shutdown();
    receiver.join();
}

TEST(SocketObject, GetLocalAddress) {
    std::string text = "stale";
    int32_t port = 77;
    EXPECT_FALSE(CSocketObject::GetLocalAddress(platform::kInvalidSocket, &text, &port));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(port, 77);

    ScriptedPeer peer(Script().Stall());
    CSocketObject s;
    ASSERT_TRUE(s.Create("tcp"));
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 1000), 0);
    EXPECT_TRUE(CSocketObject::GetLocalAddress(s.socket(), &text, &port));
    EXPECT_EQ(text, "127.0.0.1");
    EXPECT_EQ(port, s.localPort());
}

}  // namespace
