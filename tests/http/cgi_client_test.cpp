// The CGI client: the request text byte for byte, the credentials, and HttpGet against scripted
// devices that answer, refuse, stay silent, keep the connection open, cut off or reset.
#include "http/cgi_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "login_fixture.h"
#include "platform/clock.h"
#include "support/loopback_ports.h"
#include "support/scripted_peer.h"

namespace {

using http_test::MakeLogin;
using trelvik_test::Script;
using trelvik_test::ScriptedPeer;

// The token after Basic is the Base64 form of admin:secret, so a test that compares with this text
// has to log in with that pair. The Host line holds the address without a port. That is why the
// same constant also fits requests sent to a scripted peer on whatever port it got.
const std::string kIniRequest =
    "GET /ini.htm HTTP/1.1\r\n"
    "Accept: */*\r\n"
    "Accept-Language: en-us\r\n"
    "Accept-Encoding: gzip, default\r\n"
    "User-Agent: http client\r\n"
    "Authorization: Basic YWUkaM59x0YpbvG0\r\n"
    "Host: 127.0.0.1\r\n"
    "\r\n";

// The caller passes the method and path without a protocol version. BuildGetRequest adds "
// HTTP/1.1", the fixed headers and the closing blank line. The comparison is byte for byte, so a
// changed header order or a lost space fails here.
TEST(CgiRequest, TextIsExact) {
    http::LoginText login = http::LoginText::From(MakeLogin("127.0.0.1", 80, "admin", "secret"));
    EXPECT_EQ(http::BuildGetRequest("GET /ini.htm", login), kIniRequest);
}

// The token is the Base64 of user, colon, password, and the colon stays even when one or both
// sides are empty. With neither user nor password the input is the single byte ":", which gives
// "Og==".
TEST(CgiRequest, Credentials) {
    struct Case {
        DeviceLoginInfo login;
        std::string expected;
    };
    DeviceLoginInfo full = MakeLogin("127.0.0.1", 80, "", "");
    // A field filled to its last byte has no terminator, so a plain C string read would run on
    // into the next member. The expected token stands for 32 U, a colon and 32 P. These 65 bytes
    // make 21 full groups of three plus two bytes, hence 88 characters with one "=" at the end.
    std::memset(full.user, 'U', sizeof full.user);          // no NUL: cut at 32
    std::memset(full.password, 'P', sizeof full.password);  // no NUL: cut at 32
    full.window = 0x58585858;                               // "XXXX" must not appear
    const std::vector<Case> cases = {
        {MakeLogin("127.0.0.1", 80, "admin", "secret"), "YWUkaM59x0YpbvG0"},
        {MakeLogin("127.0.0.1", 80, "admin", ""), "YWRtaW46"},  // user and colon
        {MakeLogin("127.0.0.1", 80, "", ""), "Og=="},
        {full,
         "VVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVU6UFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFA"
         "="},
    };
    for (const Case& c : cases)
        EXPECT_EQ(http::CgiClient(c.login).BuildBasicCredentials(), c.expected);
}

// The host field is 128 bytes wide and is filled completely here. The request must carry exactly
// those 128 characters and nothing from the member behind them.
TEST(CgiRequest, HostFieldWithoutNulIsCutAtItsWidth) {
    DeviceLoginInfo login = MakeLogin("", 80, "admin", "secret");
    std::memset(login.host, 'h', sizeof login.host);
    // All four bytes of the value are the letter Z, so the byte order of the machine does not
    // matter. An overread of the host would put at least one Z into the text.
    login.port = 0x5A5A5A5A;  // "ZZZZ" right after the host field
    const std::string request = http::BuildGetRequest("GET /ini.htm", http::LoginText::From(login));
    // Host is the last header, so the check can look at the end of the request: the field, its
    // line end and the blank line.
    const std::string tail = "Host: " + std::string(128, 'h') + "\r\n\r\n";
    // The sizes are unsigned. Without this stop a request shorter than the tail would make the
    // subtraction below wrap around, and substr would throw instead of giving a readable failure.
    ASSERT_GE(request.size(), tail.size());
    EXPECT_EQ(request.substr(request.size() - tail.size()), tail);
    // A request for admin and secret holds no capital Z of its own, neither in the headers nor in
    // the Base64 token, so one found here can come from the port bytes alone.
    EXPECT_EQ(request.find('Z'), std::string::npos);
    // Such a host is no dotted address: the request fails before any connection.
    std::optional<std::string> body;
    EXPECT_EQ(http::CgiClient(login).HttpGet("GET /ini.htm", &body), -1);
    EXPECT_FALSE(body);
}

// This sends the request over a real loopback connection and compares what the peer got with the
// text that TextIsExact checks in memory. Together they show that HttpGet puts the built text on
// the wire unchanged.
TEST(CgiClient, RequestGoesOutByteForByte) {
    // The peer reads up to the blank line before it answers. An earlier answer and close could end
    // the exchange while the request was still on its way, and the recorded text would then be
    // incomplete.
    ScriptedPeer peer(Script().ExpectUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\n\r\nok").Close());
    http::CgiClient client(MakeLogin(peer.host(), peer.port(), "admin", "secret"));
    std::optional<std::string> body;
    EXPECT_EQ(client.HttpGet("GET /ini.htm", &body), 0);
    EXPECT_EQ(body, std::optional<std::string>("ok"));
    // The peer runs its script independently of the client, so the test waits for one finished
    // connection before it looks at the record. A failure stops the test here, because there may
    // be no record 0 to read.
    ASSERT_TRUE(peer.WaitForFinished(1, 2000));
    EXPECT_EQ(peer.Received(0), kIniRequest);
    EXPECT_TRUE(peer.Record(0).expectationsMet);
}

// One scripted reply with the two outputs HttpGet must give for it. They are independent of each
// other: a 401 can deliver a body with result -1, and a 200 without a body gives 0 and nullopt.
struct Answer {
    const char* name;
    std::string reply;
    int32_t result;
    std::optional<std::string> body;
};

TEST(CgiClient, AnswersThatEndWithAClose) {
    const std::string big(5000, 'b');
    // Replies with a NUL inside need an explicit length, since building a string from a bare
    // literal stops at the first NUL. In the first such row the head is 19 bytes and "ab", NUL,
    // "cd" are 5, together 24. The client treats the NUL as the end of the text, so the body is
    // "ab".
    const std::vector<Answer> answers = {
        {"200 with body", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nnetip=1\n", 0, "netip=1\n"},
        {"401 with body", "HTTP/1.1 401 Unauthorized\r\n\r\ndenied", -1, "denied"},
        {"200 without blank line", "HTTP/1.1 200 OK\r\nnetip=1\n", 0, std::nullopt},
        {"200 with empty body", "HTTP/1.1 200 OK\r\n\r\n", 0, std::nullopt},
        // Success is the status line's code, never a "200 OK" elsewhere in the answer.
        {"404 page mentioning 200 OK", "HTTP/1.1 404 Not Found\r\n\r\nsee 200 OK", -1,
         "see 200 OK"},
        {"401 whose realm reads 200 OK",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"200 OK\"\r\n\r\nno", -1,
         "no"},
        {"200 OK after a leading line", "\r\nHTTP/1.1 200 OK\r\n\r\nx", -1, "x"},
        {"HTTP/1.0 and no reason phrase", "HTTP/1.0 200\r\n\r\nx", 0, "x"},
        {"body after the first blank line", "HTTP/1.1 200 OK\r\n\r\na\r\n\r\nb", 0, "a\r\n\r\nb"},
        {"text ends at a NUL", std::string("HTTP/1.1 200 OK\r\n\r\nab\0cd", 24), 0, "ab"},
        {"NUL hides the status", std::string("HTTP/1.1 \0 200 OK\r\n\r\nx", 23), -1, std::nullopt},
        {"nothing", "", -1, std::nullopt},
    };
    // A new peer and client per row keep one reply from affecting the next. The row name goes into
    // the failure messages, as several replies look alike.
    for (const Answer& a : answers) {
        ScriptedPeer peer(Script().ExpectUntil("\r\n\r\n").Send(a.reply).Close());
        http::CgiClient client(MakeLogin(peer.host(), peer.port(), "admin", "secret"));
        // The output starts with a leftover value. Rows that expect nullopt therefore show that
        // HttpGet clears it, and does not merely leave it alone when there is no body.
        std::optional<std::string> body = std::string("stale");
        uint32_t start = platform::TickCount();
        EXPECT_EQ(client.HttpGet("GET /ini.htm", &body), a.result) << a.name;
        EXPECT_EQ(body, a.body) << a.name;
        EXPECT_LT(platform::TicksSince(start), 1000u) << a.name;  // the close ends the loop
        // The body pointer may be null when the caller wants the result alone. This is a second
        // connection to the same peer, which plays its one script again, so the result has to
        // match the first call.
        EXPECT_EQ(client.HttpGet("GET /ini.htm", nullptr), a.result) << a.name;
    }
}

// The answer is 19 bytes of head and 5000 of body. Reading stops at kHttpResponseCap, and a cut
// answer still counts as success because its status line says 200.
TEST(CgiClient, AnswerLongerThanTheCapIsCut) {
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    // The device keeps the connection open: the cap, not the idle wait, ends the loop.
    ScriptedPeer peer(Script().ExpectUntil("\r\n\r\n").Send(head + std::string(5000, 'b')).Stall());
    http::CgiClient client(MakeLogin(peer.host(), peer.port(), "admin", "secret"));
    std::optional<std::string> body;
    uint32_t start = platform::TickCount();
    EXPECT_EQ(client.HttpGet("GET /ini.htm", &body), 0);
    // The idle wait is 3 s, so an end within 1 s shows that the loop stopped on the size and did
    // not wait for more.
    EXPECT_LT(platform::TicksSince(start), 1000u);
    ASSERT_TRUE(body);
    // The cap counts the whole answer, head included. The body can therefore hold the cap minus
    // the 19 bytes of "HTTP/1.1 200 OK" and the two line ends.
    EXPECT_EQ(*body, std::string(http::kHttpResponseCap - head.size(), 'b'));
}

// A receive error in the middle of the body does not discard the text read so far. The status line
// is already there, so the result is 0 although the body is incomplete.
TEST(CgiClient, ResetMidAnswerKeepsWhatArrived) {
    // The pause gives the client time to read the first part. A reset can throw away bytes that
    // the receiver has not read yet, so without the pause even the status line could be lost and
    // the result would vary from run to run.
    ScriptedPeer peer(Script()
                          .ExpectUntil("\r\n\r\n")
                          .Send("HTTP/1.1 200 OK\r\n\r\nnetip=")
                          .Delay(100)
                          .Send("10.0.")
                          .Reset());
    http::CgiClient client(MakeLogin(peer.host(), peer.port(), "admin", "secret"));
    std::optional<std::string> body;
    uint32_t start = platform::TickCount();
    EXPECT_EQ(client.HttpGet("GET /ini.htm", &body), 0);
    EXPECT_LT(platform::TicksSince(start), 1000u);
    ASSERT_TRUE(body);
    // Searching backwards from position 0 can match at the very start only, which makes this a
    // test for the prefix.
    EXPECT_EQ(body->rfind("netip=", 0), 0u);  // what came before the reset, maybe more
}

// These logins fail before any exchange takes place. The result is -1, the old body is cleared,
// and none of them may use up a time-out.
TEST(CgiClient, ConnectFailuresGiveMinusOneAtOnce) {
    trelvik_test::RefusingPort refusing;
    // This peer is listening, and the empty host and the host name are paired with its port. If
    // the client replaced an empty host by loopback or resolved "localhost", a connection would be
    // counted here, and the last check expects zero.
    ScriptedPeer peer(Script().Close());
    struct Case {
        const char* name;
        DeviceLoginInfo login;
    };
    const std::vector<Case> cases = {
        {"refused", MakeLogin("127.0.0.1", refusing.port(), "admin", "secret")},
        {"empty host", MakeLogin("", peer.port(), "admin", "secret")},
        {"port 0", MakeLogin("127.0.0.1", 0, "admin", "secret")},
        {"name, not an address", MakeLogin("localhost", peer.port(), "admin", "secret")},
    };
    for (const Case& c : cases) {
        std::optional<std::string> body = std::string("stale");
        uint32_t start = platform::TickCount();
        EXPECT_EQ(http::CgiClient(c.login).HttpGet("GET /ini.htm", &body), -1) << c.name;
        EXPECT_FALSE(body) << c.name;
        EXPECT_LT(platform::TicksSince(start), 1000u) << c.name;
    }
    EXPECT_EQ(peer.ConnectionCount(), 0u);
}

TEST(CgiClient, UnansweredConnectEndsAfterTheConnectTimeout) {
    // A connect to this port is neither accepted nor refused, so the client's own time-out has to
    // end it. If the port could not be set up that way the timing below would mean nothing, hence
    // the check of ok() first.
    trelvik_test::SilentPort silent;
    ASSERT_TRUE(silent.ok());
    std::optional<std::string> body;
    uint32_t start = platform::TickCount();
    EXPECT_EQ(http::CgiClient(MakeLogin("127.0.0.1", silent.port(), "admin", "secret"))
                  .HttpGet("GET /ini.htm", &body),
              -1);
    uint32_t elapsed = platform::TicksSince(start);
    EXPECT_FALSE(body);
    // The lower bound allows 50 ms for coarse ticks and the upper one a second for a busy machine.
    // A call that gave up early, or that added the 3 s idle wait to the connect time-out, falls
    // outside.
    EXPECT_GE(elapsed, http::kHttpConnectTimeoutMs - 50);
    EXPECT_LT(elapsed, http::kHttpConnectTimeoutMs + 1000);
}

// The idle wait of 3 s is what ends these three.
void ExpectIdleEnd(const Script& script, int32_t result, std::optional<std::string> body) {
    // The scripts passed in finish with a stall, so neither a close nor a reset ends the read
    // loop. What remains is the silence after the last byte, and the helper checks the result, the
    // body and the duration together.
    ScriptedPeer peer(script);
    http::CgiClient client(MakeLogin(peer.host(), peer.port(), "admin", "secret"));
    std::optional<std::string> got;
    uint32_t start = platform::TickCount();
    EXPECT_EQ(client.HttpGet("GET /ini.htm", &got), result);
    uint32_t elapsed = platform::TicksSince(start);
    EXPECT_EQ(got, body);
    // The constant is cast because the elapsed ticks are unsigned, and a comparison of mixed
    // signedness would convert silently.
    EXPECT_GE(elapsed, static_cast<uint32_t>(http::kHttpIdleWaitMs) - 50);
    EXPECT_LT(elapsed, static_cast<uint32_t>(http::kHttpIdleWaitMs) + 1000);
    EXPECT_EQ(peer.Received(0), kIniRequest);
}

// With no byte received there is no status line, so silence is a failure and not an empty success.
TEST(CgiClient, NoAnswerEndsAfterTheIdleWait) {
    ExpectIdleEnd(Script().ExpectUntil("\r\n\r\n").Stall(), -1, std::nullopt);
}

// Without a Content-Length the client cannot tell that the answer is whole. It returns the right
// result, but later by the full idle wait.
TEST(CgiClient, KeptOpenAnswerLastsTheIdleWaitLonger) {
    ExpectIdleEnd(Script().ExpectUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\n\r\nv=1\n").Stall(), 0,
                  "v=1\n");
}

// A fragment of the status line holds no code. It gives the same result as no answer at all, and
// the three bytes are not handed out as a body.
TEST(CgiClient, ThreeBytesThenNothing) {
    ExpectIdleEnd(Script().ExpectUntil("\r\n\r\n").Send("HTT").Stall(), -1, std::nullopt);
}

// The code has to be exactly 200, on the first line, behind an HTTP version. Extra spaces before
// it and a missing reason phrase are accepted. "2000" fails because the code must end after the
// third digit, and "HTTP/1.1\r\n200 OK" fails because the code is on the second line.
TEST(HttpAnswer, StatusLine) {
    struct Case {
        std::string answer;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\n\r\n", true},
        {"HTTP/1.0 200 OK", true},
        {"HTTP/1.1 200\r\n", true},
        {"HTTP/1.1  200 OK\r\n", true},
        {"HTTP/1.1 2000 OK\r\n", false},
        {"HTTP/1.1 201 Created\r\nX: 200 OK\r\n", false},
        {"HTTP/1.1 404 Not Found\r\n\r\n200 OK", false},
        {"RTSP/1.0 200 OK\r\n", false},
        {"200 OK\r\n", false},
        {"HTTP/1.1\r\n200 OK", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(http::StatusIsOk(c.answer), c.ok) << c.answer;
}

// ContentLength reads the header, and AnswerComplete uses it to decide whether reading may stop.
// An answer without a usable length is not complete, so the read loop falls back to a close, the
// cap or the silence.
TEST(HttpAnswer, ContentLengthEndsTheAnswer) {
    struct Case {
        std::string answer;
        // Empty means missing or unusable. A length of 0 is a real value: that answer is complete
        // as soon as its head is.
        std::optional<uint64_t> length;
        bool complete;
    };
    // The name matches in any case, and blanks around the number are ignored. Two equal headers
    // count as one, while 3 and 4 contradict each other and give no length. The 20-digit number is
    // larger than a 64-bit value can hold, so it is refused and not wrapped. Surplus bytes do no
    // harm: a length of 2 with "abcd" is complete.
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", 3, true},
        {"HTTP/1.1 200 OK\r\ncontent-length:3\r\n\r\nab", 3, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, true},
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH:\t2 \r\n\r\nabcd", 2, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 3, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", {}, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc", {}, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\nabc", {}, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nabc", {}, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", {}, false},  // head not complete
        {"HTTP/1.1 200 OK\r\nX-Content-Length: 3\r\n\r\nabc", {}, false},
        {"Content-Length: 3\r\n\r\nabc", {}, false},  // the status line is no header
        {"HTTP/1.1 200 OK\r\n\r\nContent-Length: 0\r\n\r\n", {}, false},  // in the body
    };
    for (const Case& c : cases) {
        EXPECT_EQ(http::ContentLength(c.answer), c.length) << c.answer;
        EXPECT_EQ(http::AnswerComplete(c.answer), c.complete) << c.answer;
    }
}

// A device that keeps the connection open: a Content-Length answer ends the call at once, in
// whatever pieces it arrives.
TEST(CgiClient, KeptOpenAnswerWithContentLengthEndsWhenWhole) {
    struct Case {
        const char* name;
        Script script;
        std::string body;
    };
    std::vector<Case> cases;
    cases.push_back({"at once",
                     Script()
                         .ExpectUntil("\r\n\r\n")
                         .Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nv=1\n")
                         .Stall(),
                     "v=1\n"});
    // The header name itself is split, "Content-Le" and then "ngth: 6", so the length can be found
    // in the collected text but in no single piece. The body "a=12\r\n" has 6 bytes. After "a="
    // there are 2 of them, and the client has to go on reading.
    cases.push_back({"head and body apart",
                     Script()
                         .ExpectUntil("\r\n\r\n")
                         .Send("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Le")
                         .Delay(50)
                         .Send("ngth: 6\r\n\r\n")
                         .Delay(50)
                         .Send("a=")
                         .Delay(50)
                         .Send("12\r\n")
                         .Stall(),
                     "a=12\r\n"});
    for (Case& c : cases) {
        ScriptedPeer peer(c.script);
        http::CgiClient client(MakeLogin(peer.host(), peer.port(), "admin", "secret"));
        std::optional<std::string> body;
        uint32_t start = platform::TickCount();
        EXPECT_EQ(client.HttpGet("GET /ini.htm", &body), 0) << c.name;
        // The delays add up to 150 ms at most, which leaves a wide margin on both sides of this
        // limit.
        EXPECT_LT(platform::TicksSince(start), 1500u) << c.name;  // no idle wait of 3 s
        EXPECT_EQ(body, std::optional<std::string>(c.body)) << c.name;
    }
}

// A body shorter than its Content-Length is read until the idle wait, as without the header.
TEST(CgiClient, ContentLengthLongerThanTheBodyWaitsForSilence) {
    // Nine bytes are announced and four arrive. The status is still 200, so the result is 0 and
    // the short body is returned as it is. A caller cannot see from the result that something is
    // missing.
    ExpectIdleEnd(Script()
                      .ExpectUntil("\r\n\r\n")
                      .Send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nv=1\n")
                      .Stall(),
                  0, "v=1\n");
}

// A device that drips its answer one byte at a time, each within the idle wait, is cut off once
// the exchange has taken its connect time-out plus its grace: the call fails.
TEST(CgiClient, DrippingAnswerIsCutOffAtTheExchangeDeadline) {
    // The head adds 19 bytes to the 200, and at 200 ms a byte the whole answer would take about
    // 43.8 s.
    const std::string answer = "HTTP/1.1 200 OK\r\n\r\n" + std::string(200, 'd');
    const int dripMs = 200;  // 200 bytes at this pace outlast the deadline by far
    Script script;
    script.ExpectUntil("\r\n\r\n");
    // Sending single bytes restarts the idle wait again and again, as 200 ms is far below 3 s. The
    // amount also stays small, so neither the silence nor the cap can end this call.
    for (char c : answer) script.Send(std::string(1, c)).Delay(dripMs);
    ScriptedPeer peer(script.Close());
    http::CgiClient client(MakeLogin(peer.host(), peer.port(), "admin", "secret"));
    std::optional<std::string> body;
    uint32_t start = platform::TickCount();
    // The complete 200 status line has arrived after about 3 s, yet the result is -1 and there is
    // no body. Reaching the deadline thus differs from silence or a reset, where the text received
    // so far is used.
    EXPECT_EQ(client.HttpGet("GET /ini.htm", &body), -1);
    uint32_t elapsed = platform::TicksSince(start);
    EXPECT_FALSE(body);
    EXPECT_GE(elapsed, http::kHttpExchangeMs - 50);
    EXPECT_LT(elapsed, http::kHttpExchangeMs + 1500);
    // The call must return while the device still has bytes to send. Otherwise the end of the
    // script, and not the deadline, might have stopped it.
    EXPECT_LT(elapsed, answer.size() * dripMs);
}

}  // namespace
