// The live handle's device control: request texts byte for byte, the encoder list selection,
// alarm replies, and DeviceControl against scripted devices (shared control socket, abort,
// connect time-out from the wait-time setting).
#include "http/device_control.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "login_fixture.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "platform/socket_address.h"
#include "support/loopback_ports.h"
#include "support/scripted_peer.h"

namespace {

using http_test::MakeLogin;
using trelvik_test::Script;
using trelvik_test::ScriptedPeer;

// Builds everything after the request line for the image and encoding requests. It starts with a
// space so that it joins straight on to a request line such as "GET /vb.htm?imageparadefault=1".
// The Host line holds the bare host without a port, even where a test's peer listens on an
// ephemeral one. The Authorization value belongs to the login that the tests pass to MakeLogin, so
// changing that user or password means changing this text too.
std::string Headers(const std::string& host) {
    return " HTTP/1.1\r\n"
           "Accept: */*\r\n"
           "Accept-Language: en-us\r\n"
           "Accept-Encoding: gzip, default\r\n"
           "User-Agent: http client\r\n"
           "Authorization: Basic YWRtaW46c2VjcmV0\r\n"
           "Host: " +
           host + "\r\n\r\n";
}

// The alarm poll has its own header set, so Headers() can't build it: there is no Accept-Encoding
// line, and "Connection:Keep-Alive" is written without a space after the colon. The comparisons
// are byte for byte, so that spelling has to stay.
const std::string kAlarmRequest =
    "GET /vb.htm?getalarmstatus HTTP/1.1\r\n"
    "Accept: */*\r\n"
    "Accept-Language: en-us\r\n"
    "User-Agent: http client\r\n"
    "Connection:Keep-Alive\r\n"
    "Authorization: Basic YWRtaW46c2VjcmV0\r\n"
    "Host: 127.0.0.1\r\n\r\n";

// The login for the request builders that are tested without a connection. Its host matches the
// Host line in kAlarmRequest.
http::LoginText Login() {
    return http::LoginText::From(MakeLogin("127.0.0.1", 80, "admin", "secret"));
}

TEST(ControlRequests, ImageRequestText) {
    struct Case {
        int32_t b, c, s, h, restore;
        std::string line;
    };
    // Each value is cut to its low eight bits: 300 gives 300 - 256 = 44, 256 gives 0, -1 gives 255
    // and 511 gives 255. A restore value other than 0, negative ones included, replaces the four
    // values with the request for the defaults.
    const std::vector<Case> cases = {
        {50, 60, 70, 80, 0, "GET /vb.htm?brightness=50&contrast=60&saturation=70&sharpness=80"},
        {300, 256, -1, 511, 0, "GET /vb.htm?brightness=44&contrast=0&saturation=255&sharpness=255"},
        {50, 60, 70, 80, 1, "GET /vb.htm?imageparadefault=1"},
        {1, 2, 3, 4, -9, "GET /vb.htm?imageparadefault=1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(http::BuildImageRequest(c.b, c.c, c.s, c.h, c.restore, Login()),
                  c.line + Headers("127.0.0.1"));
}

TEST(ControlRequests, AlarmRequestText) {
    EXPECT_EQ(http::BuildAlarmRequest(Login()), kAlarmRequest);
}

TEST(ControlRequests, EncodingQueries) {
    // Stream 0 selects the "main" names.
    http::EncodingQuery main = http::MakeEncodingQuery(3, 0);
    EXPECT_EQ(main.requestLine,
              "GET /vb.htm?getahdencodechannelno=3&getahdencodemainframerate&"
              "getahdencodemainresolution&getahdencodemainresolutionjoin");
    // The "=" is part of each key. Without it the resolution key would also match the start of
    // "getahdencodemainresolutionjoin=", and the list would be taken for the index.
    EXPECT_EQ(main.frameRateKey, "getahdencodemainframerate=");
    EXPECT_EQ(main.resolutionKey, "getahdencodemainresolution=");
    EXPECT_EQ(main.joinKey, "getahdencodemainresolutionjoin=");
    // Any of these non-zero stream numbers, -1 included, selects the "sub" names, and the number
    // itself does not appear in the request.
    for (int32_t sub : {1, 5, -1}) {
        http::EncodingQuery q = http::MakeEncodingQuery(12, sub);
        EXPECT_EQ(q.requestLine,
                  "GET /vb.htm?getahdencodechannelno=12&getahdencodesubframerate&"
                  "getahdencodesubresolution&getahdencodesubresolutionjoin");
        EXPECT_EQ(q.frameRateKey, "getahdencodesubframerate=");
        EXPECT_EQ(q.resolutionKey, "getahdencodesubresolution=");
        EXPECT_EQ(q.joinKey, "getahdencodesubresolutionjoin=");
    }
}

TEST(ControlRequests, ListSelection) {
    struct Case {
        std::string list;
        int32_t index;
        std::string item;
    };
    // An item counts once its ";" has been seen, and an index past the last counted item gives
    // that last item. So "1920x1080;1280x720" has one counted item, and index 1 falls back to
    // "1920x1080". Two bare semicolons hold two empty items, which is why ";;" gives an empty
    // string.
    const std::vector<Case> cases = {
        {"1920x1080;1280x720;", 0, "1920x1080"},
        {"1920x1080;1280x720;", 1, "1280x720"},
        {"1920x1080;1280x720;", 2, "1280x720"},  // past the end: the last item found
        {"1920x1080;1280x720;", INT32_MAX, "1280x720"},
        {"1920x1080;1280x720;", -1, ""},
        {"1920x1080;1280x720", 1, "1920x1080"},  // no final ";": the last item never comes
        {"1920x1080", 0, ""},
        {"", 0, ""},
        {";;", 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(http::SelectListItem(c.list, c.index), c.item) << c.list << " " << c.index;
}

// Covers the parsing step alone, on a body without a status line or headers.
// DeviceControl.QueryEncoding below covers the same values read from a whole reply.
TEST(ControlRequests, EncodingValuesFromABody) {
    const http::EncodingQuery main = http::MakeEncodingQuery(0, 0);
    struct Case {
        std::string body;
        http::EncodingValues values;
    };
    // The resolution value is an index into the join list: index 1 in "1920x1080;1280x720;" gives
    // 1280 by 720. Lines may end in CR LF or in LF alone. An item without two numbers, such as
    // "big", leaves hasSize false and both sides 0, and a frame rate that is missing or not a
    // number reads as 0.
    const std::vector<Case> cases = {
        {"getahdencodemainframerate=30\r\ngetahdencodemainresolution=1\r\n"
         "getahdencodemainresolutionjoin=1920x1080;1280x720;\r\n",
         {30, true, 1280, 720}},
        {"getahdencodemainframerate=15\ngetahdencodemainresolution=0\n"
         "getahdencodemainresolutionjoin=704x576;\n",
         {15, true, 704, 576}},
        {"getahdencodemainresolution=0\ngetahdencodemainresolutionjoin=big;\n", {0, false, 0, 0}},
        {"getahdencodemainframerate=abc\n", {0, false, 0, 0}},
        {"", {0, false, 0, 0}},
    };
    for (const Case& c : cases) {
        http::EncodingValues v = http::ReadEncoding(c.body, main);
        EXPECT_EQ(v.frameRate, c.values.frameRate) << c.body;
        EXPECT_EQ(v.hasSize, c.values.hasSize) << c.body;
        EXPECT_EQ(v.width, c.values.width) << c.body;
        EXPECT_EQ(v.height, c.values.height) << c.body;
    }
}

TEST(ControlRequests, AlarmStatusFromReply) {
    struct Case {
        std::string reply;
        // The result of the last wait for data: 0 for a time-out, -1 for a failed wait, 1 for a
        // readable socket. In these cases it decides the status where the reply is empty.
        int32_t lastWait;
        int32_t status;
    };
    // The status is the last digit of the reply once the line ends, and a space before them, are
    // skipped: "getalarmstatus=1 \r\n" gives 1. A reply without an HTTP status line, such as
    // "=1\n", is still read this way, while one that starts with a status other than 200 gives 0.
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\n\r\ngetalarmstatus=2\n", 0, 2},
        {"HTTP/1.1 200 OK\r\n\r\ngetalarmstatus=0\n", 0, 0},
        {"HTTP/1.1 200 OK\r\n\r\ngetalarmstatus=2\r\n", 0, 2},  // CR LF line end
        {"HTTP/1.1 200 OK\r\n\r\ngetalarmstatus=1 \r\n", 0, 1},
        {"HTTP/1.1 200 OK\r\n\r\ngetalarmstatus=2", 1, 2},  // no line end at all
        {"getalarmstatus=0\r\n\r\n", 1, 0},
        // Another status than 200 is no alarm, whatever the page ends with.
        {"HTTP/1.1 401 Unauthorized\r\n\r\nretry in 2", 1, 0},
        {"HTTP/1.1 404 Not Found\r\n\r\ngetalarmstatus=2\n", 1, 0},
        {"HTTP/1.0 500 getalarmstatus=2\n", 1, 0},
        {"=1\n", 1, 1},
        {"2\n", 1, 2},
        {"\r\n", 1, 0},  // line ends only: no status
        {"2", 1, 0},     // one character: no status
        {"", 0, 0},      // silence
        {"", -1, -1},    // wait failure
        {"", 1, -1},     // readable, but the connection ended without an answer
    };
    for (const Case& c : cases)
        EXPECT_EQ(http::AlarmStatusFromReply(c.reply, c.lastWait), c.status) << c.reply;
}

// A success head with no Content-Length, so a reply built on it doesn't say how long it is. The
// scripts that use it mark its end by closing the connection.
const std::string kOk = "HTTP/1.1 200 OK\r\n\r\n";

TEST(DeviceControl, SetImageParamsSendsItsRequestAndReadsTheStatus) {
    struct Case {
        std::string reply;
        int32_t result;
    };
    // The result comes from the status line alone. The last two replies carry "200 OK" in the page
    // and in a header, so a search through the whole reply would wrongly report success.
    const std::vector<Case> cases = {
        {kOk + "OK\n", 0},
        {"HTTP/1.1 401 Unauthorized\r\n\r\n", -1},
        {"HTTP/1.1 404 Not Found\r\n\r\n<p>200 OK is what you wanted</p>\n", -1},
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"200 OK\"\r\n\r\n", -1},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer(Script().ExpectUntil("\r\n\r\n").Send(c.reply).Close());
        http::DeviceControl control(MakeLogin(peer.host(), peer.port(), "admin", "secret"));
        // 300 goes out as 44, which shows that the method sends the text built by
        // BuildImageRequest.
        EXPECT_EQ(control.SetImageParams(300, 1, 2, 3, 0), c.result);
        EXPECT_EQ(
            peer.Received(0),
            "GET /vb.htm?brightness=44&contrast=1&saturation=2&sharpness=3" + Headers("127.0.0.1"));
    }
}

TEST(DeviceControl, EachRequestConnectsAndClosesTheControlSocket) {
    // One script serves all three connections. Its body is an alarm answer, which does no harm to
    // the image requests because they look at the status line.
    ScriptedPeer peer(Script().ExpectUntil("\r\n\r\n").Send(kOk + "getalarmstatus=2\n").Close());
    http::DeviceControl control(MakeLogin(peer.host(), peer.port(), "admin", "secret"));
    // The last argument asks for the defaults, so the four zeros before it don't appear in the
    // request.
    EXPECT_EQ(control.SetImageParams(0, 0, 0, 0, 1), 0);
    EXPECT_EQ(control.QueryAlarmStatus(), 2);
    EXPECT_EQ(control.SetImageParams(0, 0, 0, 0, 1), 0);
    // Received(n) is the text of the n-th connection. Waiting for three finished connections shows
    // that each request opened its own and that all the texts are complete before they are
    // compared.
    ASSERT_TRUE(peer.WaitForFinished(3, 2000));
    EXPECT_EQ(peer.Received(0), "GET /vb.htm?imageparadefault=1" + Headers("127.0.0.1"));
    EXPECT_EQ(peer.Received(1), kAlarmRequest);
    EXPECT_EQ(peer.Received(2), peer.Received(0));
}

TEST(DeviceControl, AlarmReplies) {
    struct Case {
        const char* name;
        Script script;
        int32_t status;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"alarm", Script().ExpectUntil("\r\n\r\n").Send(kOk + "getalarmstatus=2\n").Close(), 2});
    cases.push_back(
        {"quiet", Script().ExpectUntil("\r\n\r\n").Send(kOk + "getalarmstatus=0\n").Close(), 0});
    // The head, the key and the digit arrive separately, with pauses far shorter than the idle
    // wait. A poll that stopped at the first piece would miss the 2.
    cases.push_back({"in pieces",
                     Script()
                         .ExpectUntil("\r\n\r\n")
                         .Send(kOk)
                         .Delay(30)
                         .Send("getalarmstatus=")
                         .Delay(30)
                         .Send("2\n")
                         .Close(),
                     2});
    cases.push_back({"refused login",
                     Script()
                         .ExpectUntil("\r\n\r\n")
                         .Send("HTTP/1.1 401 Unauthorized\r\n\r\ngetalarmstatus=2\n")
                         .Close(),
                     0});
    // A reply of one character is an answer without a status and gives 0, whereas a close with no
    // bytes at all is a failure and gives -1. The next two cases keep these apart.
    cases.push_back({"one character", Script().ExpectUntil("\r\n\r\n").Send("2").Close(), 0});
    cases.push_back({"closed without answer", Script().ExpectUntil("\r\n\r\n").Close(), -1});
    for (Case& c : cases) {
        ScriptedPeer peer(c.script);
        http::DeviceControl control(MakeLogin(peer.host(), peer.port(), "admin", "secret"));
        EXPECT_EQ(control.QueryAlarmStatus(), c.status) << c.name;
        EXPECT_EQ(peer.Received(0), kAlarmRequest) << c.name;
    }
}

// The peer takes the request and then keeps the connection open in silence. That counts as "no
// alarm" (0) and not as a failure (-1).
TEST(DeviceControl, SilentAlarmDeviceGivesZeroAfterTheIdleWait) {
    ScriptedPeer peer(Script().ExpectUntil("\r\n\r\n").Stall());
    http::DeviceControl control(MakeLogin(peer.host(), peer.port(), "admin", "secret"));
    uint32_t start = platform::TickCount();
    EXPECT_EQ(control.QueryAlarmStatus(), 0);
    uint32_t elapsed = platform::TicksSince(start);
    // The 50 ms below the idle wait allow for coarse ticks, and the second above it for a slow
    // machine.
    EXPECT_GE(elapsed, static_cast<uint32_t>(http::kControlIdleWaitMs) - 50);
    EXPECT_LT(elapsed, static_cast<uint32_t>(http::kControlIdleWaitMs) + 1000);
}

TEST(DeviceControl, RefusedConnectionFailsBothRequests) {
    trelvik_test::RefusingPort refusing;
    http::DeviceControl control(MakeLogin("127.0.0.1", refusing.port(), "admin", "secret"));
    EXPECT_EQ(control.QueryAlarmStatus(), -1);
    EXPECT_EQ(control.SetImageParams(1, 2, 3, 4, 0), -1);
    // An empty host with port 0 must fail in the same way as a refused connection.
    http::DeviceControl noHost(MakeLogin("", 0, "admin", "secret"));
    EXPECT_EQ(noHost.SetImageParams(1, 2, 3, 4, 0), -1);
    EXPECT_EQ(noHost.QueryAlarmStatus(), -1);
}

TEST(DeviceControl, ControlConnectWaitsTheWaitTimeInSeconds) {
    trelvik_test::SilentPort silent;
    ASSERT_TRUE(silent.ok());
    auto& settings = platform::GlobalSettings();
    // The settings are shared by the whole process, so the old value is put back below. The ASSERT
    // comes before the change because a failed one returns from the test at once and would leave
    // the short time-out to later tests.
    const int32_t saved = settings.waitTime;
    // Set before the control is built, so it applies whether the constructor or the connect reads
    // it.
    settings.waitTime = 1;  // one second, not one millisecond
    http::DeviceControl control(MakeLogin("127.0.0.1", silent.port(), "admin", "secret"));
    uint32_t start = platform::TickCount();
    EXPECT_EQ(control.SetImageParams(1, 2, 3, 4, 0), -1);
    uint32_t elapsed = platform::TicksSince(start);
    settings.waitTime = saved;
    // The lower bound rules out a wait of 1 ms, and the upper bound rules out the default wait
    // time.
    EXPECT_GE(elapsed, 950u);
    EXPECT_LT(elapsed, 2000u);
}

TEST(DeviceControl, ImageAndAlarmRequestsShareTheSocketSafely) {
    // The first connection answers late, so the two requests would overlap without the lock.
    ScriptedPeer peer(std::vector<Script>{
        Script().ExpectUntil("\r\n\r\n").Delay(150).Send(kOk + "getalarmstatus=2\n").Close(),
        Script().ExpectUntil("\r\n\r\n").Delay(150).Send(kOk + "getalarmstatus=2\n").Close()});
    http::DeviceControl control(MakeLogin(peer.host(), peer.port(), "admin", "secret"));
    // A start value that no request in these tests returns, so a worker that stored nothing would
    // show up.
    int32_t alarm = -5;
    std::thread worker([&] { alarm = control.QueryAlarmStatus(); });
    // Either thread may connect first, so both scripts send the same reply: the image request
    // takes its 200 as success and the alarm poll reads its 2.
    int32_t image = control.SetImageParams(10, 20, 30, 40, 0);
    // The join must come before alarm is read, since the worker writes it without a lock.
    worker.join();
    EXPECT_EQ(alarm, 2);
    EXPECT_EQ(image, 0);
    ASSERT_TRUE(peer.WaitForFinished(2, 2000));
    // Each connection carried exactly one whole request.
    const std::string imageRequest =
        "GET /vb.htm?brightness=10&contrast=20&saturation=30&sharpness=40" + Headers("127.0.0.1");
    const std::string first = peer.Received(0), second = peer.Received(1);
    // Both orders are right. Mixed or split texts would match neither.
    EXPECT_TRUE((first == kAlarmRequest && second == imageRequest) ||
                (first == imageRequest && second == kAlarmRequest))
        << first << "\n---\n"
        << second;
}

TEST(DeviceControl, AbortEndsARunningRequestAndRefusesLaterOnes) {
    ScriptedPeer peer(Script().ExpectUntil("\r\n\r\n").Stall());
    http::DeviceControl control(MakeLogin(peer.host(), peer.port(), "admin", "secret"));
    uint32_t start = 0;
    int32_t status = -5;
    std::thread worker([&] { status = control.QueryAlarmStatus(); });
    // Waits until the poll has reached the peer, so that Abort meets a running request and not one
    // that has yet to start.
    ASSERT_TRUE(peer.WaitForConnections(1, 2000));
    start = platform::TickCount();
    control.Abort();
    worker.join();
    EXPECT_LT(platform::TicksSince(start), 1000u);  // far less than the 3 s idle wait
    // The peer sent nothing, so an alarm would be invented. The exact value after an abort is left
    // open here.
    EXPECT_NE(status, 2);
    // Abort is lasting: later requests fail without opening a connection, which the count of 1
    // below confirms.
    EXPECT_EQ(control.SetImageParams(1, 2, 3, 4, 0), -1);
    EXPECT_EQ(control.QueryAlarmStatus(), -1);
    EXPECT_EQ(peer.ConnectionCount(), 1u);
}

TEST(DeviceControl, AbortEndsAConnectThatGoesUnanswered) {
    trelvik_test::SilentPort silent;
    ASSERT_TRUE(silent.ok());
    http::DeviceControl control(MakeLogin("127.0.0.1", silent.port(), "admin", "secret"));
    int32_t status = -5;
    // Taken before the worker starts, so the measured time includes the 100 ms sleep. The 2 s
    // limit still lies well below the connect time-out.
    uint32_t start = platform::TickCount();
    std::thread worker([&] { status = control.QueryAlarmStatus(); });
    platform::SleepMs(100);  // let the connect start (5 s time-out with the default wait time)
    control.Abort();
    worker.join();
    EXPECT_EQ(status, -1);
    EXPECT_LT(platform::TicksSince(start), 2000u);
}

TEST(DeviceControl, QueryEncoding) {
    struct Case {
        const char* name;
        int32_t channel, subStream;
        std::string reply;
        int32_t frameRate, width, height;
        std::string requestLine;
    };
    const std::string mainLine =
        "GET /vb.htm?getahdencodechannelno=2&getahdencodemainframerate&"
        "getahdencodemainresolution&getahdencodemainresolutionjoin";
    const std::string subLine =
        "GET /vb.htm?getahdencodechannelno=2&getahdencodesubframerate&"
        "getahdencodesubresolution&getahdencodesubresolutionjoin";
    // The frame rate falls back to 25 when the reply is refused or has no body. The 401 reply
    // carries a rate of 30 to show that its page is ignored. A good reply without a size still
    // sets its rate, here 20.
    const std::vector<Case> cases = {
        {"main", 2, 0,
         kOk + "getahdencodemainframerate=30\ngetahdencodemainresolution=1\n"
               "getahdencodemainresolutionjoin=1920x1080;1280x720;\n",
         30, 1280, 720, mainLine},
        {"sub", 2, 1,
         kOk + "getahdencodesubframerate=12\ngetahdencodesubresolution=0\n"
               "getahdencodesubresolutionjoin=640x360;320x180;\n",
         12, 640, 360, subLine},
        {"no size item", 2, 0, kOk + "getahdencodemainframerate=20\n", 20, 0, 0, mainLine},
        {"401", 2, 0, "HTTP/1.1 401 Unauthorized\r\n\r\ngetahdencodemainframerate=30\n", 25, 0, 0,
         mainLine},
        {"no body", 2, 0, "HTTP/1.1 200 OK\r\n", 25, 0, 0, mainLine},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer(Script().ExpectUntil("\r\n\r\n").Send(c.reply).Close());
        // A new control for each case, so the expected size of 0 by 0 is the starting value and
        // not one left by an earlier query.
        http::DeviceControl control(MakeLogin(peer.host(), peer.port(), "admin", "secret"));
        control.QueryEncoding(c.channel, c.subStream);
        EXPECT_EQ(control.frameRate(), c.frameRate) << c.name;
        EXPECT_EQ(control.width(), c.width) << c.name;
        EXPECT_EQ(control.height(), c.height) << c.name;
        EXPECT_EQ(peer.Received(0), c.requestLine + Headers("127.0.0.1")) << c.name;
    }
}

TEST(DeviceControl, FailedEncodingQueryKeepsTheSize) {
    // The first connection answers in full and the second closes at once, which makes the second
    // query fail.
    ScriptedPeer peer(
        std::vector<Script>{Script()
                                .ExpectUntil("\r\n\r\n")
                                .Send(kOk + "getahdencodemainframerate=30\n"
                                            "getahdencodemainresolution=0\n"
                                            "getahdencodemainresolutionjoin=800x600;\n")
                                .Close(),
                            Script().Close()});
    http::DeviceControl control(MakeLogin(peer.host(), peer.port(), "admin", "secret"));
    control.QueryEncoding(0, 0);
    EXPECT_EQ(control.frameRate(), 30);
    control.QueryEncoding(0, 0);
    // The failed query puts the rate back to 25 but leaves the 800 by 600 of the first one in
    // place.
    EXPECT_EQ(control.frameRate(), 25);
    EXPECT_EQ(control.width(), 800);
    EXPECT_EQ(control.height(), 600);
}

// A URL start aims the control at its host's resolved addresses: every request (encoding
// query, image parameters, alarm poll) reaches them, IPv6 included, with the URL's host as
// the Host line (brackets around an IPv6 address); the login's own host is not used.
TEST(DeviceControl, AimedAtAUrlHostEveryRequestReachesIpv6) {
    const std::string encoding = kOk +
                                 "getahdencodemainframerate=15\ngetahdencodemainresolution=0\n"
                                 "getahdencodemainresolutionjoin=704x576;\n";
    // One script per connection, in the order of the calls below. The alarm answer is just "2\n",
    // which is enough because the status is the last digit.
    ScriptedPeer peer(std::vector<Script>{Script().ExpectUntil("\r\n\r\n").Send(encoding).Close(),
                                          Script().ExpectUntil("\r\n\r\n").Send(kOk).Close(),
                                          Script().ExpectUntil("\r\n\r\n").Send(kOk + "2\n").Close()},
                      true);
    ASSERT_TRUE(peer.ok());
    // The login's host is an address reserved for documentation, so a request sent there would not
    // reach the peer. Its port is the peer's and is the one that has to be used.
    http::DeviceControl control(MakeLogin("192.0.2.1", peer.port(), "admin", "secret"));
    // The address carries port 554, yet the requests arrive at the peer's port: AimAt replaces the
    // host, while the port still comes from the login.
    control.AimAt("[::1]", {platform::SocketAddress::FromText("::1", 554)});
    control.QueryEncoding(0, 0);
    EXPECT_EQ(control.frameRate(), 15);
    EXPECT_EQ(control.width(), 704);
    EXPECT_EQ(control.height(), 576);
    EXPECT_EQ(control.SetImageParams(1, 2, 3, 4, 0), 0);
    EXPECT_EQ(control.QueryAlarmStatus(), 2);
    ASSERT_TRUE(peer.WaitForFinished(3, 2000));
    EXPECT_EQ(peer.Received(0),
              "GET /vb.htm?getahdencodechannelno=0&getahdencodemainframerate&"
              "getahdencodemainresolution&getahdencodemainresolutionjoin" +
                  Headers("[::1]"));
    EXPECT_EQ(peer.Received(1),
              "GET /vb.htm?brightness=1&contrast=2&saturation=3&sharpness=4" + Headers("[::1]"));
    std::string alarm = kAlarmRequest;
    alarm.replace(alarm.find("127.0.0.1"), 9, "[::1]");
    EXPECT_EQ(peer.Received(2), alarm);
}

// The addresses are tried in the resolver's order: a refused one gives way to the next.
TEST(DeviceControl, AimedAtSeveralAddressesItTriesThemInTurn) {
    ScriptedPeer peer(Script().ExpectUntil("\r\n\r\n").Send(kOk).Close());
    ASSERT_TRUE(peer.ok());
    // The same port on ::1, bound and not listening: refused at once.
    const platform::SocketAddress refusedV6 = platform::SocketAddress::FromText("::1", peer.port());
    // The holder must stay alive until the requests are done, because its bind keeps any other
    // program from listening on that port.
    platform::UniqueSocket holder(platform::OpenStreamSocketFor(refusedV6));
    ASSERT_TRUE(holder.valid());
    ASSERT_EQ(platform::BindTo(holder.get(), refusedV6), 0) << "::1 port taken by another";
    http::DeviceControl control(MakeLogin("192.0.2.1", peer.port(), "admin", "secret"));
    // The name is used for the Host line and the connects go to the two addresses given. Port 1 in
    // the second one is replaced by the login's port, otherwise the peer would not be reached.
    control.AimAt("camera.example", {refusedV6, platform::SocketAddress::FromText("127.0.0.1", 1)});
    EXPECT_EQ(control.SetImageParams(0, 0, 0, 0, 1), 0);
    ASSERT_TRUE(peer.WaitForFinished(1, 2000));
    EXPECT_EQ(peer.Received(0), "GET /vb.htm?imageparadefault=1" + Headers("camera.example"));
    trelvik_test::RefusingPort refusing;
    http::DeviceControl none(MakeLogin("127.0.0.1", refusing.port(), "admin", "secret"));
    // With its single address refused there is nothing left to try, so the request fails.
    none.AimAt("[::1]", {platform::SocketAddress::FromText("127.0.0.1", 1)});
    EXPECT_EQ(none.SetImageParams(0, 0, 0, 0, 1), -1);
}

// Works on the stored texts alone and makes no connection. Each output gets the first character
// after leading spaces and tabs, so "\t42" gives '4' and not the number 42.
TEST(DeviceControl, GetImageParamsReadsTheTable) {
    http::DeviceControl control(MakeLogin("127.0.0.1", 80, "admin", "secret"));
    // Four different letters, so an output that was left alone or swapped with another can be told
    // apart.
    char b = 'B', c = 'C', s = 'S', h = 'H';
    control.GetImageParams(&b, &c, &s, &h);  // empty table: nothing changes
    EXPECT_EQ(std::string({b, c, s, h}), "BCSH");
    control.SetImageParamText("brightness", "  7");
    control.SetImageParamText("contrast", "\t42");
    // A text of blanks has no character to give, so s keeps its 'S'.
    control.SetImageParamText("saturation", "   ");
    control.SetImageParamText("sharpness", "9");
    // A null pointer skips that value, so h keeps its 'H' until the next call asks for it.
    control.GetImageParams(&b, &c, &s, nullptr);
    EXPECT_EQ(std::string({b, c, s, h}), "74SH");
    control.GetImageParams(nullptr, nullptr, nullptr, &h);
    EXPECT_EQ(h, '9');
}

// A device that keeps the control connection open (the alarm request asks it to) answers with
// a Content-Length: the poll ends as soon as the answer is whole, not after 3 s of silence.
TEST(DeviceControl, KeptOpenContentLengthAnswersEndAtOnce) {
    // The lengths must match the bodies: "getalarmstatus=2\n" is 14 + 1 + 1 + 1 = 17 bytes and
    // "OK\n" is 3. With a larger number the poll would go on waiting for the rest.
    const std::string alarm = "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\ngetalarmstatus=2\n";
    const std::string image = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nOK\n";
    // Stall keeps each connection open, so the end of the answer can be known from its
    // Content-Length alone.
    ScriptedPeer peer(std::vector<Script>{Script().ExpectUntil("\r\n\r\n").Send(alarm).Stall(),
                                          Script().ExpectUntil("\r\n\r\n").Send(image).Stall()});
    http::DeviceControl control(MakeLogin(peer.host(), peer.port(), "admin", "secret"));
    uint32_t start = platform::TickCount();
    EXPECT_EQ(control.QueryAlarmStatus(), 2);
    EXPECT_LT(platform::TicksSince(start), 1500u);
    start = platform::TickCount();
    EXPECT_EQ(control.SetImageParams(1, 2, 3, 4, 0), 0);
    EXPECT_LT(platform::TicksSince(start), 1500u);
}

// A device that drips its alarm answer one byte within each idle wait is cut off once the poll
// has taken the control connect time-out (the wait-time setting) plus the exchange grace; it
// counts as a silent device, so the live handle's worker gets back to its link.
TEST(DeviceControl, DrippingAlarmAnswerIsCutOffAtTheExchangeDeadline) {
    // The answer has 19 + 200 + 17 = 236 bytes, which take about 47 s at 200 ms each. After 11 s
    // some 55 bytes have come, in the middle of the filler, so the alarm value is still far off
    // when the poll is cut.
    const std::string answer = kOk + std::string(200, 'd') + "getalarmstatus=2\n";
    // Far below the idle wait, so each byte starts that wait afresh and it can't be what ends the
    // poll.
    const int dripMs = 200;
    Script script;
    script.ExpectUntil("\r\n\r\n");
    // The calls change the script in place, which lets the loop add one send and one pause for
    // every byte.
    for (char c : answer) script.Send(std::string(1, c)).Delay(dripMs);
    ScriptedPeer peer(script.Close());
    auto& settings = platform::GlobalSettings();
    const int32_t saved = settings.waitTime;
    settings.waitTime = 1;  // connect time-out 1 s: the whole poll may take 11 s
    http::DeviceControl control(MakeLogin(peer.host(), peer.port(), "admin", "secret"));
    const uint32_t budget = 1000 + http::kHttpExchangeGraceMs;
    uint32_t start = platform::TickCount();
    EXPECT_EQ(control.QueryAlarmStatus(), 0);
    uint32_t elapsed = platform::TicksSince(start);
    settings.waitTime = saved;
    // The lower bound shows that the poll used its whole budget, so it was the deadline that ended
    // it and not an earlier failure.
    EXPECT_GE(elapsed, budget - 50);
    EXPECT_LT(elapsed, budget + 1500);
}

}  // namespace
