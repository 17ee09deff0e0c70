// The fixture itself: step semantics that the other areas' tests rely on.
#include "support/scripted_peer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"
#include "support/loopback_client.h"
#include "support/loopback_ports.h"

namespace {

using trelvik_test::Script;
using trelvik_test::ScriptedPeer;

using trelvik_test::Dial;
using trelvik_test::ReadAll;
using trelvik_test::SendText;

// The record ends as "abcdef\nxy": Expect(3) consumes up to 3, ExpectUntil finds the newline at 6
// and moves to 7, and Expect(2) ends at 9. Each reply letter proves that the step before it was
// met.
TEST(ScriptedPeer, ExpectStepsConsumeInOrderAndKeepTheRest) {
    ScriptedPeer peer(Script().Expect(3).Send("A").ExpectUntil("\n").Send("B").Expect(2).Send("C"));
    ASSERT_TRUE(peer.ok());
    platform::UniqueSocket s = Dial(peer.port());
    // One send covers the first two steps: the bytes past Expect(3) count for ExpectUntil.
    SendText(s, "abcdef\n");
    SendText(s, "xy");
    EXPECT_EQ(ReadAll(s), "ABC");
    ASSERT_TRUE(peer.WaitForFinished(1, 2000));
    EXPECT_EQ(peer.Received(0), "abcdef\nxy");
    EXPECT_TRUE(peer.Record(0).expectationsMet);
}

TEST(ScriptedPeer, CloseBeforeAnExpectIsRecorded) {
    ScriptedPeer peer(Script().Expect(10).Send("never"));
    {
        // The inner scope closes the client after 3 of the 10 expected bytes, which cuts the
        // Expect step short before the Send is reached.
        platform::UniqueSocket s = Dial(peer.port());
        SendText(s, "abc");
    }
    ASSERT_TRUE(peer.WaitForFinished(1, 2000));
    EXPECT_EQ(peer.Received(0), "abc");
    EXPECT_FALSE(peer.Record(0).expectationsMet);
}

TEST(ScriptedPeer, EachConnectionPlaysItsOwnScriptAndTheLastRepeats) {
    ScriptedPeer peer(std::vector<Script>{Script().Send("first"), Script().Send("later")});
    std::vector<std::string> got;
    // ReadAll returns once the peer has closed, so the connections come strictly one after another
    // and each index gets a known script.
    for (int i = 0; i < 3; ++i) got.push_back(ReadAll(Dial(peer.port())));
    EXPECT_EQ(got, (std::vector<std::string>{"first", "later", "later"}));
    EXPECT_TRUE(peer.WaitForFinished(3, 2000));
    EXPECT_EQ(peer.ConnectionCount(), 3u);
    EXPECT_EQ(peer.Received(7), "");  // an index never accepted
}

TEST(ScriptedPeer, ResetIsSeenAsAReset) {
    ScriptedPeer peer(Script().Send("x").Delay(20).Reset());
    platform::UniqueSocket s = Dial(peer.port());
    // Waits until the script has closed its socket, so the reads below meet a connection that is
    // already reset.
    ASSERT_TRUE(peer.WaitForFinished(1, 2000));
    char buffer[8];
    long n = 0;
    // The byte may or may not survive the reset; the end is an error, not an orderly close.
    while (platform::WaitSocket(s.get(), platform::WaitFor::kRead, 2000) == 1 &&
           (n = platform::ReceiveBytes(s.get(), buffer, sizeof buffer)) > 0) {
    }
    // An orderly close would give 0 here.
    EXPECT_EQ(n, -1);
    EXPECT_EQ(platform::LastSocketError(), ECONNRESET);
}

TEST(ScriptedPeer, DestructionEndsStallsAndDelaysAtOnce) {
    uint32_t start = platform::TickCount();
    {
        // The delay is far longer than the limit checked below, so only an interrupted wait can
        // pass.
        ScriptedPeer peer(std::vector<Script>{Script().Stall(), Script().Delay(60000)});
        platform::UniqueSocket a = Dial(peer.port());
        platform::UniqueSocket b = Dial(peer.port());
        // Without this the destructor could run before both connections were accepted, and the
        // test would pass without any stall or delay to interrupt.
        ASSERT_TRUE(peer.WaitForConnections(2, 2000));
    }
    EXPECT_LT(platform::TicksSince(start), 1000u);
}

TEST(ScriptedPeer, MisbehavingPorts) {
    trelvik_test::RefusingPort refusing;
    ASSERT_TRUE(refusing.ok());
    platform::UniqueSocket s(platform::OpenStreamSocket(0));
    // A blocking connect is enough here, since the refusal comes at once.
    EXPECT_EQ(platform::ConnectIpv4(s.get(), platform::ParseIpv4("127.0.0.1"), refusing.port()),
              -1);
    EXPECT_EQ(platform::LastSocketError(), ECONNREFUSED);

    trelvik_test::SilentPort silent;
    ASSERT_TRUE(silent.ok());
    platform::UniqueSocket t(platform::OpenStreamSocket(0));
    ASSERT_TRUE(platform::SetNonBlocking(t.get(), true));
    // A non-blocking connect reports -1 while in progress even to a port that answers; it is the
    // wait below, timing out after 300 ms, that shows the silence.
    EXPECT_EQ(platform::ConnectIpv4(t.get(), platform::ParseIpv4("127.0.0.1"), silent.port()), -1);
    EXPECT_TRUE(platform::IsInProgress(platform::LastSocketError()));
    EXPECT_EQ(platform::WaitSocket(t.get(), platform::WaitFor::kWrite, 300), 0);
}

}  // namespace
