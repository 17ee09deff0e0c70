// The simulator and the tests' scripted servers take their status lines from one table; a code
// the table does not name (a simulator fault may answer any) says "Error".
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "devsim/rtsp/rtsp_message.h"
#include "rtsp/rtsp_status.h"
#include "support/scripted_rtsp_server.h"

namespace {

std::string SimulatorLine(int status) {
    devsim::rtsp::Reply reply;
    reply.status = status;
    const std::string text = devsim::rtsp::serializeReply(reply, "1");
    return text.substr(0, text.find("\r\n") + 2);
}

TEST(RtspReplyStatus, SimulatorAndScriptedServerSayTheTablesPhrase) {
    const std::pair<int, const char*> anchors[] = {
        {454, "RTSP/1.0 454 Session Not Found\r\n"},
        {459, "RTSP/1.0 459 Aggregate Operation Not Allowed\r\n"},
        {501, "RTSP/1.0 501 Not Implemented\r\n"},
        {599, "RTSP/1.0 599 Error\r\n"},
    };
    for (const auto& [status, line] : anchors) EXPECT_EQ(SimulatorLine(status), line);
    trelvik_test::RtspRequest request;
    request.cseq = 1;
    for (const rtsp::RtspStatusEntry& entry : rtsp::kRtspStatusTable) {
        SCOPED_TRACE(entry.code);
        const std::string line = SimulatorLine(entry.code);
        EXPECT_EQ(line, "RTSP/1.0 " + std::to_string(entry.code) + " " + entry.phrase + "\r\n");
        EXPECT_EQ(trelvik_test::RtspReply(request, entry.code).substr(0, line.size()), line);
    }
}

}  // namespace
