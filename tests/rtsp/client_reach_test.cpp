// The RTSP client reaching servers beyond the plain case, against a scripted server on
// 127.0.0.1: text from outside never breaks a request line, DESCRIBE redirects, and the host
// name looked up off the loop.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>

#include "client_fixture.h"
#include "platform/host_lookup.h"
#include "support/loopback_ports.h"

using namespace rtsp_test;

namespace {

// Every place a request's text comes from outside: the URL's credentials, the login's
// credentials, the Content-Base and the Session of the server's answers (the SDP control is the
// test above). None of them puts a line break on the wire: the request fails unsent.
TEST(RtspClient, TextFromOutsideNeverBreaksARequestLine) {
    struct Case {
        const char* name;
        const char* urlCredentials;  // put before the host
        const char* user;            // the login's, "" for none
        const char* contentBase;     // "" for the standard one; "{port}" is the server's port
        const char* session;         // the SETUP answer's Session header
        const char* failing;         // the method that must fail unsent
    };
    const Case cases[] = {
        {"url credentials", "adm%0D%0AX-Injected:%20yes:pw@", "", "", "abc123", "DESCRIBE"},
        {"login credentials", "", "adm\r\nX-Injected: yes", "", "abc123", "DESCRIBE"},
        {"content base", "", "", "rtsp://127.0.0.1:{port}/live/\rX-Injected: yes", "abc123",
         "SETUP"},
        {"session", "", "", "", "abc123\rX-Injected: yes", "PLAY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        std::string raw;  // everything the server saw, lower case
        ScriptedRtspServer server([&](const RtspRequest& r) {
            if (std::string(c.user).size() > 0 && r.Header("authorization").empty())
                return RtspReply(r, 401, "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n\"\r\n");
            if (r.method == "DESCRIBE") {
                std::string base = c.contentBase;
                if (base.empty()) base = "rtsp://127.0.0.1:{port}/live/";
                base.replace(base.find("{port}"), 6, std::to_string(server.port()));
                return RtspReply(r, 200, "Content-Base: " + base + "\r\n", kSdp);
            }
            if (r.method == "SETUP")
                return RtspReply(r, 200,
                                 "Session: " + std::string(c.session) +
                                     "\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
            return RtspReply(r, 200);
        });
        std::string url = "rtsp://" + std::string(c.urlCredentials) +
                          "127.0.0.1:" + std::to_string(server.port()) + "/live";
        rtsp::RtspClient client(f.env, url);
        rtsp::Authenticator login(c.user, "pw");
        Result describe, setup, play;
        const int sent = client.sendDescribe(Into(describe), c.user[0] ? &login : nullptr);
        std::string failedMethod;
        if (sent < 0) {
            failedMethod = "DESCRIBE";  // refused at once: the URL cannot be used
        } else {
            ASSERT_TRUE(f.runUntil([&] { return describe.done; }));
            if (describe.code != 0) {
                EXPECT_EQ(describe.code, -EINVAL);
                failedMethod = "DESCRIBE";
            } else {
                auto session = rtsp::MediaSession::createNew(f.env, describe.text);
                ASSERT_NE(session, nullptr);
                auto& sub = *session->subsessions()[0];
                ASSERT_TRUE(sub.initiate());
                client.sendSetup(sub, Into(setup), true);
                ASSERT_TRUE(f.runUntil([&] { return setup.done; }));
                if (setup.code != 0) {
                    EXPECT_EQ(setup.code, -EINVAL);
                    failedMethod = "SETUP";
                } else {
                    client.sendPlay(*session, Into(play));
                    ASSERT_TRUE(f.runUntil([&] { return play.done; }));
                    EXPECT_EQ(play.code, -EINVAL);
                    if (play.code != 0) failedMethod = "PLAY";
                }
            }
        }
        EXPECT_EQ(failedMethod, c.failing);
        f.runUntil([] { return false; }, 50);
        EXPECT_EQ(server.CountMethod(c.failing),
                  c.failing == std::string("DESCRIBE") && c.user[0] != '\0'
                      ? 1  // the first, without credentials
                      : 0);
        for (const RtspRequest& r : server.Requests()) {
            EXPECT_EQ(r.Header("x-injected"), "") << r.method;
            for (const auto& header : r.headers)
                EXPECT_EQ(header.second.find('\r'), std::string::npos) << header.first;
        }
    }
}

// 301/302 answers to DESCRIBE are followed, at most three times; the credentials go along to the
// same host only; a location that is no RTSP URL ends the request with the answer's status.

TEST(RtspClient, DescribeRedirectsAreFollowedWithinBounds) {
    struct Case {
        const char* name;
        const char* location;  // "{port}": the server's port; "{n}": the request's number
        int code;
        int describes;                // DESCRIBE requests the server saw
        bool credentialsAtTheTarget;  // Authorization reached /live
    };
    const Case cases[] = {
        {"same host", "rtsp://127.0.0.1:{port}/live", 0, 3, true},
        {"relative path", "/live", 0, 3, true},
        {"another host", "rtsp://localhost:{port}/live", 401, 2, false},
        {"no rtsp url", "http://127.0.0.1:{port}/live", 302, 1, false},
        {"endless", "rtsp://127.0.0.1:{port}/loop{n}", 302, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        int describes = 0;
        ScriptedRtspServer server([&](const RtspRequest& r) {
            if (r.method != "DESCRIBE") return Standard(r, server.port());
            ++describes;
            if (r.url.find("/live") == std::string::npos) {
                std::string location = c.location;
                const size_t port = location.find("{port}");
                if (port != std::string::npos)
                    location.replace(port, 6, std::to_string(server.port()));
                const size_t n = location.find("{n}");
                if (n != std::string::npos) location.replace(n, 3, std::to_string(describes));
                return RtspReply(r, 302, "Location: " + location + "\r\n");
            }
            if (r.Header("authorization") != "Basic YWRtaW46c2VjcmV0")
                return RtspReply(r, 401, "WWW-Authenticate: Basic realm=\"cam\"\r\n");
            return Standard(r, server.port());
        });
        rtsp::RtspClient client(f.env, Fixture::Url(server, "/old"));
        rtsp::Authenticator auth("admin", "secret");
        Result describe;
        ASSERT_GT(client.sendDescribe(Into(describe), &auth), 0);
        ASSERT_TRUE(f.runUntil([&] { return describe.done; }, 4000));
        EXPECT_EQ(describe.code, c.code) << describe.text;
        EXPECT_EQ(server.CountMethod("DESCRIBE"), c.describes);
        bool authorized = false;
        for (const RtspRequest& r : server.Requests())
            authorized = authorized || (r.url.find("/live") != std::string::npos &&
                                        !r.Header("authorization").empty());
        EXPECT_EQ(authorized, c.credentialsAtTheTarget);
        if (c.code == 0) {
            EXPECT_NE(client.url().find("/live"), std::string::npos);
        }
    }
}

// The host name is looked up off the loop: while a slow name server holds the look-up, the loop
// runs its timers; the look-up ends within its bound, and a name that does not resolve fails the
// request with its own reason. A name giving several addresses is connected in the resolver's
// order, the next one tried when one refuses.
TEST(RtspClient, NameLookUpRunsOffTheLoopWithinItsBound) {
    trelvik_test::RefusingPort refusing;
    ASSERT_TRUE(refusing.ok());
    ScriptedRtspServer server([&](const RtspRequest& r) { return Standard(r, server.port()); });
    // Released when the test ends, so that the abandoned look-up's thread ends soon too.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    struct Case {
        const char* name;
        platform::HostLookup::Function lookUp;
        int code;
    };
    const Case cases[] = {
        {"slow name server",
         [released](const std::string&, uint16_t, std::vector<platform::SocketAddress>*) {
             released.wait_for(std::chrono::seconds(5));
             return EAGAIN;
         },
         -ETIMEDOUT},
        {"no such name",
         [](const std::string&, uint16_t, std::vector<platform::SocketAddress>*) {
             return EADDRNOTAVAIL;
         },
         -EADDRNOTAVAIL},
        {"first address refuses",
         [&](const std::string& host, uint16_t port, std::vector<platform::SocketAddress>* out) {
             EXPECT_EQ(host, "camera.test");
             out->push_back(platform::SocketAddress::FromText("127.0.0.1", refusing.port()));
             out->push_back(platform::SocketAddress::FromText("127.0.0.1", port));
             return 0;
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        rtsp::ClientOptions options;
        options.lookUp = c.lookUp;
        options.lookUpTimeoutMs = 300;
        rtsp::RtspClient client(
            f.env, "rtsp://camera.test:" + std::to_string(server.port()) + "/live", options);
        Result describe;
        const uint64_t start = platform::MonotonicMs();
        uint64_t timerRanAt = 0;
        rtsp::TimerToken timer =
            f.loop.schedule(50 * 1000, [&] { timerRanAt = platform::MonotonicMs(); });
        ASSERT_GT(client.sendDescribe(Into(describe)), 0);
        EXPECT_LT(platform::MonotonicMs() - start, 250u) << "the send waited for the look-up";
        ASSERT_TRUE(f.runUntil([&] { return describe.done; }, 3000));
        EXPECT_EQ(describe.code, c.code) << describe.text;
        f.loop.cancel(timer);
        if (c.code == -ETIMEDOUT) {
            ASSERT_NE(timerRanAt, 0u);
            EXPECT_LT(timerRanAt - start, 250u) << "the loop stalled behind the look-up";
            EXPECT_GE(platform::MonotonicMs() - start, 300u);
            ASSERT_EQ(f.errors.size(), 1u);
            EXPECT_EQ(f.errors[0].first, ETIMEDOUT);
        }
    }
    release->set_value();
}

}  // namespace
