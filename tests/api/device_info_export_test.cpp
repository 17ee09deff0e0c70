// NET_GetDeviceInfo end to end through the shared library: a scripted device answers /ini.htm.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "support/loopback_ports.h"
#include "support/scripted_peer.h"
#include "trelvik/netsdk.h"

namespace {

using trelvik_test::Script;
using trelvik_test::ScriptedPeer;

// Drives NET_GetDeviceInfo against a local peer that plays back a fixed HTTP exchange, so results
// can be compared byte for byte. Page builds the body, Answer wraps it in a 200 response, and
// LoginFor points a login record at the peer. Each peer reads up to the blank line that ends the
// request headers, then sends, closes or stalls as its script says. The tests check the return
// value, the record and the reason left in NET_GetLastError, which a later success resets.
std::string Page(int pieces) {
    std::string body =
        "netip=192.168.1.20<br>mac=00:11:22:33:44:55<br>getdevname=Front door<br>"
        "getsyschannum=4<br>getsoftwareversion=V2.1.0 build 77";
    // The fixed text already holds five pieces separated by <br>, so counting starts at 5:
    // Page(27) appends item5 to item26, 22 more, for 27 in total. A count below 5 still yields the
    // five fixed pieces.
    for (int i = 5; i < pieces; ++i) body += "<br>item" + std::to_string(i) + "=x";
    return body;
}

// Content-Length is taken from the body itself, which lets a client find the end of the answer
// while the connection stays open.
std::string Answer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

DeviceLoginInfo LoginFor(const ScriptedPeer& peer) {
    DeviceLoginInfo login;
    std::memset(&login, 0, sizeof login);
    std::strcpy(login.host, peer.host());
    // The peer listens on httpPort, so a query sent to this other port would not reach the script.
    login.port = 1;
    std::strcpy(login.user, "admin");
    std::strcpy(login.password, "secret");
    login.httpPort = peer.port();
    return login;
}

TEST(NetGetDeviceInfo, FillsTheRecordFromTheDevicePage) {
    ScriptedPeer peer(Script().ExpectUntil("\r\n\r\n").Send(Answer(Page(27))).Close());
    ASSERT_TRUE(peer.ok());
    DeviceLoginInfo login = LoginFor(peer);
    DeviceInfoRecord info;
    // The non-zero fill makes the string checks below depend on the NUL the call writes; without
    // one, the compare would run on into 0x7F bytes.
    std::memset(&info, 0x7F, sizeof info);
    ASSERT_EQ(NET_GetDeviceInfo(&login, &info), 1);
    EXPECT_STREQ(info.networkAddress, "192.168.1.20");
    EXPECT_STREQ(info.macAddress, "00:11:22:33:44:55");
    EXPECT_STREQ(info.deviceName, "Front door");
    EXPECT_STREQ(info.channelCount, "4");
    EXPECT_STREQ(info.softwareVersion, "V2.1.0 build 77");
    ASSERT_TRUE(peer.WaitForFinished(1, 2000));
    std::string request = peer.Received(0);
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix check
    // on the request line.
    EXPECT_EQ(request.rfind("GET /ini.htm HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Authorization: Basic YWRtaW46c2VjcmV0\r\n"), std::string::npos);
}

TEST(NetGetDeviceInfo, FailuresWriteNothingAndSayWhy) {
    struct Case {
        const char* name;
        std::string answer;
        int32_t reason;
    };
    // 26 pieces is one short of the page accepted above. The "no body" answer ends after the
    // status line with no blank line and is a protocol error, while a close before any byte has
    // its own reason. 401 and 404 have named codes; 503 is reported as the base plus the status.
    for (const Case& c :
         {Case{"26 pieces", Answer(Page(26)), NET_ERR_PROTOCOL},
          Case{"401", "HTTP/1.1 401 Unauthorized\r\n\r\nno", NET_ERR_UNAUTHORIZED},
          Case{"404", "HTTP/1.1 404 Not Found\r\n\r\n", NET_ERR_NOT_FOUND},
          // The page itself, but under a status other than 200.
          Case{"404 mentioning 200 OK",
               "HTTP/1.1 404 Not Found\r\nX-Note: 200 OK\r\n\r\n" + Page(27), NET_ERR_NOT_FOUND},
          Case{"503", "HTTP/1.0 503 Service Unavailable\r\n\r\n", NET_ERR_STATUS_BASE + 503},
          Case{"no body", "HTTP/1.1 200 OK\r\n", NET_ERR_PROTOCOL},
          Case{"closed without an answer", "", NET_ERR_CLOSED}}) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(Script().ExpectUntil("\r\n\r\n").Send(c.answer).Close());
        DeviceLoginInfo login = LoginFor(peer);
        DeviceInfoRecord info;
        std::memset(&info, 'q', sizeof info);
        EXPECT_EQ(NET_GetDeviceInfo(&login, &info), 0);
        EXPECT_EQ(NET_GetLastError(), c.reason) << NET_GetErrorText(NET_GetLastError());
        // The whole record must keep its fill, not just the string fields. A failed ASSERT leaves
        // the test, so the remaining cases are then not run.
        for (size_t i = 0; i < sizeof info; ++i)
            ASSERT_EQ(reinterpret_cast<const char*>(&info)[i], 'q') << "byte " << i;
    }
}

// A device that keeps the connection open after its answer: the Content-Length ends the query,
// not 3 s of silence.
TEST(NetGetDeviceInfo, KeptOpenConnectionEndsWithTheAnswer) {
    ScriptedPeer peer(Script().ExpectUntil("\r\n\r\n").Send(Answer(Page(27))).Stall());
    DeviceLoginInfo login = LoginFor(peer);
    DeviceInfoRecord info;
    std::memset(&info, 0, sizeof info);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(NET_GetDeviceInfo(&login, &info), 1);
    // The limit is half of the 3 s silence wait, so a query that ended by timing out would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_STREQ(info.deviceName, "Front door");
}

TEST(NetGetDeviceInfo, ARefusedPortAndASilentServerAreToldApart) {
    DeviceInfoRecord info{};
    trelvik_test::RefusingPort refusing;
    ASSERT_TRUE(refusing.ok());
    ScriptedPeer silent(Script().ExpectUntil("\r\n\r\n").Stall());
    ASSERT_TRUE(silent.ok());
    DeviceLoginInfo login = LoginFor(silent);
    // Only httpPort changes between the first two calls, so the different reasons come from how
    // each port behaves.
    login.httpPort = refusing.port();
    EXPECT_EQ(NET_GetDeviceInfo(&login, &info), 0);
    EXPECT_EQ(NET_GetLastError(), NET_ERR_REFUSED);
    login.httpPort = silent.port();
    EXPECT_EQ(NET_GetDeviceInfo(&login, &info), 0);
    EXPECT_EQ(NET_GetLastError(), NET_ERR_TIMEOUT);
    ScriptedPeer good(Script().ExpectUntil("\r\n\r\n").Send(Answer(Page(27))).Close());
    login = LoginFor(good);
    EXPECT_EQ(NET_GetDeviceInfo(&login, &info), 1);
    EXPECT_EQ(NET_GetLastError(), NET_ERR_NONE) << "a success clears the reason";
}

TEST(NetGetDeviceInfo, NullArgumentsAndBadHostsFail) {
    DeviceInfoRecord info{};
    EXPECT_EQ(NET_GetDeviceInfo(nullptr, &info), 0);
    DeviceLoginInfo login;
    std::memset(&login, 0, sizeof login);
    // A usable port leaves the empty host as the cause of the third failure. No peer is started,
    // since none of these calls should get as far as a connection.
    login.httpPort = 80;
    EXPECT_EQ(NET_GetDeviceInfo(&login, nullptr), 0);
    EXPECT_EQ(NET_GetDeviceInfo(&login, &info), 0) << "empty host";
    std::strcpy(login.host, "camera.example");
    EXPECT_EQ(NET_GetDeviceInfo(&login, &info), 0) << "names are not resolved";
    EXPECT_EQ(NET_GetLastError(), NET_ERR_BAD_ADDRESS);
    std::memset(login.host, '1', sizeof login.host);  // no NUL in the whole field
    EXPECT_EQ(NET_GetDeviceInfo(&login, &info), 0);
}

}  // namespace
