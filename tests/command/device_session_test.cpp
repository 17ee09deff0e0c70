// DeviceSession framing on the wire: header bytes, payloads, parts, refused sends, reads after a
// close, and reconnection to a fresh socket.
#include "command/device_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/scripted_peer.h"

namespace {

using namespace rtsp_access;
using trelvik_test::Script;
using trelvik_test::ScriptedPeer;

// Expected headers are built with the same putLe32 the protocol code offers, so the first test
// also spells one command out as raw bytes to pin the byte order independently.
std::string Le32(uint32_t v) {
    uint8_t b[4];
    putLe32(b, v);
    return std::string(reinterpret_cast<const char*>(b), 4);
}

TEST(DeviceSession, HeaderIsLittleEndianAndNeverCountsItself) {
    // The peer closes after exactly 52 bytes: 8 + 20 for the first command, 8 for the bare header
    // and 8 + 5 + 3 for the parts.
    ScriptedPeer peer(Script().Expect(8 + 20 + 8 + 8 + 5 + 3).Close());
    DeviceSession session(peer.host(), peer.port());
    ASSERT_TRUE(session.Connect(0));
    const std::string payload(20, 'p');
    EXPECT_TRUE(session.SendCommand(0x10063, payload.data(), payload.size()));
    EXPECT_TRUE(session.SendCommand(0x1006D, nullptr, 0)) << "length 0 sends the header alone";
    // Both parts share one header whose length is their sum, 5 + 3 = 8.
    EXPECT_TRUE(session.SendParts(0x20106, {{"abcde", 5}, {"xyz", 3}}));
    ASSERT_TRUE(peer.WaitForFinished(1, 3000));
    // The literal needs its explicit length of 4 because it contains zero bytes.
    EXPECT_EQ(peer.Received(0), Le32(20) + Le32(0x10063) + payload + Le32(0) +
                                    std::string("\x6D\x00\x01\x00", 4) + Le32(8) + Le32(0x20106) +
                                    "abcdexyz");
}

TEST(DeviceSession, EmptySendsAndClosedSessionsFailWithoutTraffic) {
    ScriptedPeer peer(Script().ReadUntilClosed());
    DeviceSession session(peer.host(), peer.port());
    ASSERT_TRUE(session.Connect(0));
    // Unlike SendCommand, which accepts length 0 as a bare header, sending zero raw bytes counts
    // as a failure.
    EXPECT_FALSE(session.SendBytes("x", 0));
    EXPECT_FALSE(session.SendParts(0x20109, {{"abc", 3}, {"", 0}}))
        << "a part of length 0 fails the message";
    // After Close each send and receive must fail by itself; the final comparison shows that none
    // of them reached the peer.
    session.Close();
    EXPECT_FALSE(session.SendCommand(0x20104, nullptr, 0));
    EXPECT_FALSE(session.SendBytes("x", 1));
    CommandHeader header;
    EXPECT_FALSE(session.ReceiveHeader(&header));
    uint8_t b[4];
    EXPECT_FALSE(session.ReceiveBytes(b, sizeof b));
    ASSERT_TRUE(peer.WaitForFinished(1, 3000));
    // Only the header of the refused parts message went out before its empty part.
    EXPECT_EQ(peer.Received(0), Le32(3) + Le32(0x20109) + "abc");
}

TEST(DeviceSession, ReadsHeadersAndExactPayloads) {
    // Header and payload arrive in one piece, so reading the header must leave the five payload
    // bytes for the next read.
    ScriptedPeer peer(Script().Send(Le32(5) + Le32(0x20104) + "12" + "345").Delay(100).Close());
    DeviceSession session(peer.host(), peer.port());
    ASSERT_TRUE(session.Connect(1000));
    CommandHeader header;
    ASSERT_TRUE(session.ReceiveHeader(&header));
    EXPECT_EQ(header.length, 5u);
    EXPECT_EQ(header.command, 0x20104u);
    char payload[5];
    ASSERT_TRUE(session.ReceiveBytes(payload, 5));
    EXPECT_EQ(std::string(payload, 5), "12345");
    EXPECT_TRUE(session.ReceiveBytes(payload, 0)) << "nothing to read is no failure";
    EXPECT_FALSE(session.ReceiveBytes(payload, 1)) << "the peer closed";
}

TEST(DeviceSession, ConnectStartsFromAFreshSocketEachTime) {
    // The script is played once per connection. If Connect kept an old socket, the peer would not
    // see three finished connections with one request each.
    ScriptedPeer peer(Script().Expect(8).Close());
    DeviceSession session(peer.host(), peer.port());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(session.Connect(0)) << i;
        EXPECT_TRUE(session.SendCommand(0x22005, nullptr, 0));
    }
    ASSERT_TRUE(peer.WaitForFinished(3, 3000));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(peer.Received(i), Le32(0) + Le32(0x22005));
}

TEST(DeviceSession, ConnectFailsForNoDeviceAndBadAddresses) {
    // The peer is destroyed when the lambda returns, which leaves a port number that was just in
    // use but has no listener any more.
    const uint16_t port = [] {
        ScriptedPeer gone(Script{});
        return gone.port();
    }();
    EXPECT_FALSE(DeviceSession("127.0.0.1", port).Connect(500));
    EXPECT_FALSE(DeviceSession("localhost", port).Connect(500)) << "names are not resolved";
    EXPECT_FALSE(DeviceSession("", port).Connect(500));
    EXPECT_FALSE(DeviceSession("127.0.0.1", 0).Connect(500));
}

}  // namespace
