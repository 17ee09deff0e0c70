// Live handles started on an RTSP URL, and the reasons a start or a connection attempt failed,
// against the simulated device.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/loopback_ports.h"
#include "support/scripted_peer.h"

namespace e2e {
namespace {

constexpr milliseconds kConnectWait{6000};
// Far below the reconnect pause the tests set: a reason seen within it was reported at once.
constexpr milliseconds kReasonWait{8000};
// The answer time-out of the tests that expect an answer: long enough for a loaded machine, so
// that the device's answer, not the timer, gives the reason.
constexpr int32_t kAnswerSeconds = 6;
constexpr int32_t kLongPauseSeconds = 30;

class UrlStart : public LiveE2E {
  protected:
    std::string Url(const std::string& credentials, const std::string& path) const {
        return "rtsp://" + credentials + "localhost:" + std::to_string(device_->rtspPort()) + path;
    }
    // The login record gives callbacks and transport only: wrong host, port and credentials.
    DeviceLoginInfo HostRecord() const {
        DeviceLoginInfo login;
        std::memset(&login, 0, sizeof login);
        std::snprintf(login.host, sizeof login.host, "%s", "192.0.2.1");
        login.port = 1;
        std::snprintf(login.user, sizeof login.user, "%s", "nobody");
        std::snprintf(login.password, sizeof login.password, "%s", "nothing");
        login.transport = 1;
        login.userValue = kUserValue;
        login.messageCallback = HostEvents::OnMessage;
        return login;
    }
    int32_t StartUrl(const std::string& url, const DeviceLoginInfo& login) {
        const int32_t handle = NET_ClientStartUrl(url.c_str(), &login, HostEvents::OnStream);
        if (handle != -1 && handle != 0) handles_.push_back(handle);
        return handle;
    }
};

TEST_F(UrlStart, PercentEncodedCredentialsAQueryAndNoHttpGiveAStreamWithItsSize) {
    devsim::DeviceConfig config = BaseConfig();
    config.password = "se:cr@t/%";
    ASSERT_TRUE(StartDevice(config));
    secrets_.push_back("se%3Acr%40t%2F%25");
    DeviceLoginInfo login = HostRecord();
    login.httpPort = 0;  // no HTTP query: the stream's description gives the size
    HostEvents::Get().KeepStreamCalls(4);
    const int32_t handle = StartUrl(Url("admin:se%3Acr%40t%2F%25@", "/20?profile=main"), login);
    ASSERT_GT(handle, 0) << NET_GetErrorText(NET_GetLastError());
    EXPECT_EQ(NET_GetLastError(), NET_ERR_NONE);
    ASSERT_TRUE(HostEvents::Get().WaitFor([] { return HostEvents::Get().VideoCallCount() >= 5; },
                                          kConnectWait));
    EXPECT_EQ(NET_GetClientLastError(handle), NET_ERR_NONE);
    EXPECT_EQ(NET_GetClientLinkState(handle), LINK_STATE_CONNECTED);
    const std::vector<StreamCall> calls = HostEvents::Get().StreamCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].info.kind, 2) << "the stream header comes first";
    EXPECT_EQ(calls[0].info.width, 1920);
    EXPECT_EQ(calls[0].info.height, 1080);
    EXPECT_EQ(calls[0].info.frameRate, 25);
    ClientParam param{};
    ASSERT_EQ(NET_GetClientParam(handle, &param), 1);
    EXPECT_EQ(param.videoCodec, 96);
}

TEST_F(UrlStart, EachFailedAttemptGivesItsReasonAtOnce) {
    struct Case {
        const char* name;
        std::string credentials;
        std::string path;
        int32_t reason;
    };
    ASSERT_TRUE(StartDevice());
    NET_SetWaitTime(kAnswerSeconds, 3, kLongPauseSeconds);
    const std::string good = "admin:" + device_->config().password + "@";
    for (const Case& c : {Case{"wrong password", "admin:wrong@", "/0", NET_ERR_UNAUTHORIZED},
                          Case{"no such stream", good, "/live/main", NET_ERR_NOT_FOUND}}) {
        SCOPED_TRACE(c.name);
        const int32_t handle = StartUrl(Url(c.credentials, c.path), HostRecord());
        ASSERT_GT(handle, 0);
        EXPECT_TRUE(HostEvents::Get().WaitFor(
            [&] { return NET_GetClientLastError(handle) == c.reason; }, kReasonWait))
            << "last reason " << NET_GetClientLastError(handle);
        EXPECT_EQ(NET_GetClientLinkState(handle), LINK_STATE_CONNECTING) << "until the retry";
        EXPECT_EQ(HostEvents::Get().CountCode(MSG_LINK_OK), 0);
    }
}

TEST_F(UrlStart, ARefusedPortAndASilentServerAreToldApart) {
    NET_SetWaitTime(1, 3, kLongPauseSeconds);
    trelvik_test::RefusingPort refusing;
    trelvik_test::SilentPort silent;
    ASSERT_TRUE(refusing.ok());
    ASSERT_TRUE(silent.ok());
    DeviceLoginInfo login = HostRecord();
    for (auto [port, reason] : {std::pair<uint16_t, int32_t>{refusing.port(), NET_ERR_REFUSED},
                                std::pair<uint16_t, int32_t>{silent.port(), NET_ERR_TIMEOUT}}) {
        SCOPED_TRACE(port);
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/0";
        const int32_t handle = StartUrl(url, login);
        ASSERT_GT(handle, 0);
        EXPECT_TRUE(HostEvents::Get().WaitFor(
            [&] { return NET_GetClientLastError(handle) == reason; }, kReasonWait))
            << "last reason " << NET_GetClientLastError(handle);
        EXPECT_EQ(NET_GetClientLinkState(handle), LINK_STATE_CONNECTING) << "until the retry";
    }
}

// The HTTP queries of a URL start (the encoding query of the start, the image parameters) go to
// the URL's host at the login's HTTP port, over IPv6 too, with the URL's credentials and its host
// as the Host line: an IPv6 address in brackets, dotted IPv4 text as a device start sends it.
TEST_F(UrlStart, HttpQueriesGoToTheUrlHostOverIpv6AndIpv4) {
    const std::string ok = "HTTP/1.1 200 OK\r\n\r\n";
    const std::string headers =
        " HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-us\r\nAccept-Encoding: gzip, "
        "default\r\nUser-Agent: http client\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n";
    for (bool ipv6 : {true, false}) {
        SCOPED_TRACE(ipv6 ? "::1" : "127.0.0.1");
        trelvik_test::ScriptedPeer rtsp(std::vector<trelvik_test::Script>{
                                            trelvik_test::Script().Stall()},
                                        ipv6);
        trelvik_test::ScriptedPeer device(
            std::vector<trelvik_test::Script>{
                trelvik_test::Script().ExpectUntil("\r\n\r\n").Send(
                    ok + "getahdencodesubframerate=12\n"),
                trelvik_test::Script().ExpectUntil("\r\n\r\n").Send(ok).Close()},
            ipv6);
        ASSERT_TRUE(rtsp.ok());
        ASSERT_TRUE(device.ok());
        const std::string host = ipv6 ? "[::1]" : "127.0.0.1";
        DeviceLoginInfo login = HostRecord();
        login.httpPort = device.port();
        login.stream = 31;  // channel 3, sub stream
        const int32_t handle =
            StartUrl("rtsp://admin:secret@" + host + ":" + std::to_string(rtsp.port()) + "/0",
                     login);
        ASSERT_GT(handle, 0) << NET_GetErrorText(NET_GetLastError());
        ASSERT_TRUE(device.WaitForFinished(1, 5000)) << "the encoding query never came";
        EXPECT_EQ(device.Received(0),
                  "GET /vb.htm?getahdencodechannelno=3&getahdencodesubframerate&"
                  "getahdencodesubresolution&getahdencodesubresolutionjoin" +
                      headers + "Host: " + host + "\r\n\r\n");
        EXPECT_EQ(NET_ClientSetVideoParam(handle, 1, 2, 3, 4, 0), 1);
        ASSERT_TRUE(device.WaitForFinished(2, 5000));
        EXPECT_EQ(device.Received(1),
                  "GET /vb.htm?brightness=1&contrast=2&saturation=3&sharpness=4" + headers +
                      "Host: " + host + "\r\n\r\n");
        NET_ClientStop(handle);
        handles_.pop_back();
    }
}

TEST_F(UrlStart, UrlsItCannotUseFailWithTheirReason) {
    struct Case {
        const char* url;
        int32_t reason;
    };
    DeviceLoginInfo login = HostRecord();
    for (const Case& c : {Case{"http://127.0.0.1/0", NET_ERR_BAD_ADDRESS},
                          Case{"rtsp://127.0.0.1:70000/0", NET_ERR_BAD_ADDRESS},
                          Case{"rtsp://user:bad%zz@127.0.0.1/0", NET_ERR_BAD_ADDRESS},
                          Case{"rtsp://127.0.0.1/a b", NET_ERR_BAD_ADDRESS},
                          Case{"rtsp://adm%0D%0AX-Injected:%20yes:pw@127.0.0.1/0",
                               NET_ERR_BAD_ADDRESS},
                          Case{"rtsp://admin:pw%0A@127.0.0.1/0", NET_ERR_BAD_ADDRESS},
                          Case{"rtsp://[::1/0", NET_ERR_BAD_ADDRESS},
                          Case{"rtsp://no-such-host.invalid/0", NET_ERR_BAD_ADDRESS}}) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(NET_ClientStartUrl(c.url, &login, nullptr), -1);
        EXPECT_EQ(NET_GetLastError(), c.reason);
    }
    EXPECT_EQ(NET_ClientStartUrl(nullptr, &login, nullptr), -1);
    EXPECT_EQ(NET_GetLastError(), NET_ERR_BAD_ARGUMENT);
    EXPECT_EQ(NET_GetClientLastError(0), NET_ERR_NO_HANDLE);
    EXPECT_EQ(NET_GetClientLastError(123456), NET_ERR_NO_HANDLE);
    // A login record whose user name or password holds a line break fails as a refused login,
    // for both starts, before anything is sent.
    for (const char* field : {"user", "password"}) {
        SCOPED_TRACE(field);
        DeviceLoginInfo injected = HostRecord();
        std::snprintf(std::string(field) == "user" ? injected.user : injected.password,
                      sizeof injected.user, "%s", "adm\r\nX-Injected: yes");
        EXPECT_EQ(NET_ClientStart(&injected, nullptr), -1);
        EXPECT_EQ(NET_GetLastError(), NET_ERR_UNAUTHORIZED);
        EXPECT_EQ(NET_ClientStartUrl("rtsp://127.0.0.1:1/0", &injected, nullptr), -1);
        EXPECT_EQ(NET_GetLastError(), NET_ERR_UNAUTHORIZED);
    }
    DeviceLoginInfo portZero = HostRecord();
    portZero.port = 0;
    EXPECT_EQ(NET_ClientStart(&portZero, nullptr), -1);
    EXPECT_EQ(NET_GetLastError(), NET_ERR_BAD_ARGUMENT);
}

}  // namespace
}  // namespace e2e
