// The scripted RTSP server itself: what the client tests rely on (request parsing, the order of
// answers and sent bytes on the wire, interleaved frames from the client).
#include "support/scripted_rtsp_server.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/socket.h"
#include "support/loopback_client.h"

namespace {

using trelvik_test::InterleavedFrame;
using trelvik_test::RtspReply;
using trelvik_test::RtspRequest;
using trelvik_test::ScriptedRtspServer;

constexpr int kWaitMs = 2000;

using trelvik_test::Dial;
using trelvik_test::ReadAll;
using trelvik_test::SendText;

TEST(ScriptedRtspServer, RequestInPiecesIsParsedOnceAndAnsweredWithItsCSeq) {
    ScriptedRtspServer server([](const RtspRequest& r) {
        return r.method == "ANNOUNCE" ? RtspReply(r, 454, "Session: 7\r\n") : std::string();
    });
    ASSERT_TRUE(server.ok());
    platform::UniqueSocket client = Dial(server.port());
    // Three writes: the head cut before its end, then the rest of it with part of the body.
    SendText(client, "ANNOUNCE rtsp://127.0.0.1/x RTSP/1.0\r\nCSeq: 12\r\ncontent-LENGTH: 5");
    SendText(client, "\r\nTransport:   RTP/AVP\r\n\r\nab");
    SendText(client, "cde");
    ASSERT_TRUE(server.WaitForRequests("ANNOUNCE", 1, kWaitMs));
    server.CloseConnection();
    EXPECT_EQ(ReadAll(client), "RTSP/1.0 454 Session Not Found\r\nCSeq: 12\r\nSession: 7\r\n\r\n");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "rtsp://127.0.0.1/x");
    EXPECT_EQ(requests[0].cseq, 12);
    EXPECT_EQ(requests[0].Header("Transport"), "RTP/AVP");
    EXPECT_EQ(requests[0].Header("Content-Length"), "5");
    EXPECT_EQ(requests[0].body, "abcde");
}

TEST(ScriptedRtspServer, SentBytesFollowTheAnswerAndTheCloseFollowsThem) {
    ScriptedRtspServer server(
        [](const RtspRequest& r) { return RtspReply(r, 200, "", "v=0\r\n"); });
    EXPECT_FALSE(server.Send("nobody"));  // no connection yet
    platform::UniqueSocket client = Dial(server.port());
    SendText(client, "PLAY rtsp://127.0.0.1/x RTSP/1.0\r\nCSeq: 3\r\n\r\n");
    ASSERT_TRUE(server.WaitForRequests("PLAY", 1, kWaitMs));
    // Seen, perhaps not yet answered: what is sent now still comes after the answer.
    ASSERT_TRUE(server.Send(InterleavedFrame(0, {1, 2, 3})));
    ASSERT_TRUE(server.Send("tail"));
    server.CloseConnection();
    EXPECT_EQ(ReadAll(client), "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length: 5\r\n\r\nv=0\r\n" +
                                   std::string("$\0\0\3\1\2\3", 7) + "tail");
    EXPECT_TRUE(server.WaitForClientClose(kWaitMs));
    EXPECT_FALSE(server.Send("after the close"));
}

TEST(ScriptedRtspServer, InterleavedFramesFromTheClientAreCountedNotTakenForRequests) {
    ScriptedRtspServer server([](const RtspRequest& r) { return RtspReply(r, 200); });
    platform::UniqueSocket client = Dial(server.port());
    SendText(client, InterleavedFrame(1, {9, 9}) + "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n" +
                         InterleavedFrame(3, {}) + InterleavedFrame(1, std::vector<uint8_t>(300)));
    ASSERT_TRUE(server.WaitFor([&] { return server.InterleavedCounts()[1] == 2; }, kWaitMs));
    EXPECT_EQ(server.InterleavedCounts(), (std::map<int, int>{{1, 2}, {3, 1}}));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].method, "OPTIONS");
}

}  // namespace
