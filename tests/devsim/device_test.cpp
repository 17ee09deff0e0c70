// Device lifecycle: configuration checks, ports, stop with connections open, the command port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fixture.h"
#include "http_support.h"

namespace devsim_test {
namespace {

TEST(DeviceLifecycle, RejectsUnusableConfigurations) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; one that
        // captures would not convert to it.
        void (*change)(devsim::DeviceConfig&);
    };
    const Case cases[] = {
        {"short kek", [](devsim::DeviceConfig& c) { c.keyEncryptionKey = "1234567"; }},
        {"key of 32", [](devsim::DeviceConfig& c) { c.streamKeyLength = 32; }},
        {"key of 0", [](devsim::DeviceConfig& c) { c.streamKeyLength = 0; }},
        {"fps 0", [](devsim::DeviceConfig& c) { c.streams[0].fps = 0; }},
        {"bad host", [](devsim::DeviceConfig& c) { c.bindHost = "localhost.invalid"; }},
        {"tiny payload", [](devsim::DeviceConfig& c) { c.maxRtpPayload = 10; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case spoils one setting of a fresh config, so a refused start is down to that
        // setting and not to an earlier case.
        auto config = testConfig();
        c.change(config);
        devsim::Device d(config);
        std::string error;
        // Construction accepts the bad config; it is start() that has to refuse it and fill in the
        // reason.
        EXPECT_FALSE(d.start(&error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(DeviceLifecycle, PortInUseFailsAndMissingClipsLeaveTheirStreamOut) {
    auto first = startDevice(testConfig());
    auto config = testConfig();
    // The port is taken from the running device, so `first` has to stay alive until the clash has
    // been tried.
    config.rtspPort = first->rtspPort();
    devsim::Device clash(config);
    std::string error;
    EXPECT_FALSE(clash.start(&error));
    // The message must mention RTSP, otherwise a start that failed for an unrelated reason would
    // pass too.
    EXPECT_NE(error.find("RTSP"), std::string::npos);

    auto partial = testConfig();
    partial.streams[1].videoFile = "no_such_clip.h264";
    devsim::Device d(partial);
    ASSERT_TRUE(d.start(&error)) << error;
    ASSERT_EQ(d.warnings().size(), 1u);
    // Only selector 1 is absent, matching streams[1] whose clip is missing; the requests below
    // then expect 404 for it and 200 for stream 0.
    EXPECT_EQ(d.streamSelectors(), (std::vector<int>{0, 2, 10, 11, 20, 50, 60}));
    RtspClient client(d.rtspPort(), "admin", "admin123");
    EXPECT_EQ(client.request("DESCRIBE", d.rtspUrl(1)).status, 404);
    EXPECT_EQ(client.request("DESCRIBE", d.rtspUrl(0)).status, 200);
}

// stop() ends playing sessions and silent connections and joins every thread.
TEST(DeviceLifecycle, StopEndsOpenConnectionsAndCanRestart) {
    auto config = testConfig();
    // Without authentication the client can set up and play with an empty user and password.
    config.rtspAuth = devsim::AuthMode::None;
    devsim::Device d(config);
    ASSERT_TRUE(d.start());
    RtspClient playing(d.rtspPort(), "", "");
    const std::string base = d.rtspUrl(0) + "/";
    ASSERT_EQ(playing
                  .request("SETUP", base + "trackID=0",
                           "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
                  .status,
              200);
    ASSERT_EQ(playing.request("PLAY", base).status, 200);
    // This connection never sends a byte, so stop() cannot count on a request arriving to end it.
    Conn idleHttp(d.httpPort());
    ASSERT_TRUE(idleHttp.ok());
    Conn halfRequest(d.rtspPort());
    // The blank line that ends an RTSP header is left out, so the request is still incomplete when
    // stop() is called.
    ASSERT_TRUE(halfRequest.send("OPTIONS rtsp://x/0 RTSP/1.0\r\n"));
    d.stop();
    EXPECT_TRUE(playing.conn().waitClosed(1000));
    EXPECT_TRUE(idleHttp.waitClosed(1000));
    EXPECT_TRUE(halfRequest.waitClosed(1000));
    // New connections must be refused as well, not just the open ones closed.
    EXPECT_EQ(tryConnect(d.rtspPort()), ECONNREFUSED);
    d.stop();  // twice is harmless
    ASSERT_TRUE(d.start());
    EXPECT_EQ(httpGet(d.httpPort(), "/vb.htm?getalarmstatus").body, "getalarmstatus=0\n");
}

#ifdef DEVSIM_HAVE_COMMAND
TEST(DeviceLifecycle, OwnsTheCommandPort) {
    auto config = testConfig();
    config.enableCommandPort = true;
    auto d = startDevice(config);
    ASSERT_NE(d->commandPort(), 0);
    ASSERT_NE(d->commandService(), nullptr);
    // tryConnect gives 0 when the connection succeeds and the errno value when it does not.
    EXPECT_EQ(tryConnect(d->commandPort()), 0);
    d->stop();
    EXPECT_EQ(tryConnect(d->commandPort()), ECONNREFUSED);
}
#endif

}  // namespace
}  // namespace devsim_test
