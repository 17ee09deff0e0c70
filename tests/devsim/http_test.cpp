// The simulator's HTTP CGI pages over raw sockets.
#include "fixture.h"
#include "http_support.h"

namespace devsim_test {
namespace {

std::vector<std::string> splitBr(const std::string& body) {
    std::vector<std::string> items;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t next = body.find("<br>", pos);
        if (next == std::string::npos) next = body.size();
        if (next > pos) items.push_back(body.substr(pos, next - pos));
        pos = next + 4;
    }
    return items;
}

std::string valueOf(const std::string& text, const std::string& key) {
    const std::size_t p = text.find(key);
    if (p == std::string::npos) return "";
    const std::size_t start = p + key.size();
    return text.substr(start, text.find('\n', start) - start);
}

TEST(HttpCgi, DeviceInfoPageHasTheConfiguredValues) {
    auto config = testConfig();
    config.info.netip = "10.1.2.3";
    config.info.mac = "aa:bb:cc:dd:ee:ff";
    config.info.softwareVersion = "V9.9";
    config.info.devName = "Lab NVR";
    config.info.channelCount = 16;
    auto device = startDevice(config);
    const HttpAnswer a = httpGet(device->httpPort(), "/ini.htm");
    EXPECT_TRUE(a.closed);
    ASSERT_EQ(a.raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    const std::size_t cl = a.raw.find("Content-Length: ");
    ASSERT_NE(cl, std::string::npos);
    EXPECT_EQ(std::stoul(a.raw.substr(cl + 16)), a.body.size());
    const auto items = splitBr(a.body);
    EXPECT_GE(items.size(), 27u);
    auto find = [&](const std::string& key) {
        for (const auto& i : items) {
            if (i.rfind(key, 0) == 0) return i.substr(key.size());
        }
        return std::string("<missing>");
    };
    EXPECT_EQ(find("netip="), "10.1.2.3");
    EXPECT_EQ(find("mac="), "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(find("getsoftwareversion="), "V9.9");
    EXPECT_EQ(find("getdevname="), "Lab NVR");
    EXPECT_EQ(find("getsyschannum="), "16");
}

TEST(HttpCgi, WrongOrMissingCredentialsGet401WithABody) {
    auto device = startDevice(testConfig());
    for (const std::string& cred :
         {basicAuthorization("admin", "nope"), basicAuthorization("root", "admin123"),
          std::string(), std::string("Digest username=\"admin\"")}) {
        SCOPED_TRACE(cred);
        const HttpAnswer a = httpGet(device->httpPort(), "/ini.htm", cred);
        EXPECT_EQ(a.status, 401);
        EXPECT_NE(a.raw.find("WWW-Authenticate: Basic"), std::string::npos);
        EXPECT_NE(a.body.find("401"), std::string::npos);
        EXPECT_EQ(a.body.find("netip="), std::string::npos);
    }
    EXPECT_EQ(httpGet(device->httpPort(), "/nothing.htm").status, 404);
}

TEST(HttpCgi, EncodingQueriesMatchTheStreams) {
    auto device = startDevice(testConfig());
    struct Case {
        int channel;
        const char* which;
        const char* size;
    };
    // selector channel*10 + (main 0, sub 1): 0 and 1 are 640x360, 10 640x360, 11 and 20 1080p.
    const Case cases[] = {{0, "main", "640x360"},
                          {0, "sub", "640x360"},
                          {1, "main", "640x360"},
                          {1, "sub", "1920x1080"},
                          {2, "main", "1920x1080"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channel) + c.which);
        const std::string w = c.which;
        const HttpAnswer a = httpGet(device->httpPort(),
                                     "/vb.htm?getahdencodechannelno=" + std::to_string(c.channel) +
                                         "&getahdencode" + w + "framerate&getahdencode" + w +
                                         "resolution&getahdencode" + w + "resolutionjoin");
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(valueOf(a.body, "getahdencode" + w + "framerate="), "25");
        const int index = std::stoi(valueOf(a.body, "getahdencode" + w + "resolution="));
        std::string list = valueOf(a.body, "getahdencode" + w + "resolutionjoin=");
        std::string item;
        for (int i = 0; i <= index; ++i) {
            const std::size_t semi = list.find(';');
            ASSERT_NE(semi, std::string::npos);
            item = list.substr(0, semi);
            list = list.substr(semi + 1);
        }
        EXPECT_EQ(item, c.size);
    }
    const HttpAnswer none =
        httpGet(device->httpPort(), "/vb.htm?getahdencodechannelno=3&getahdencodemainframerate");
    EXPECT_EQ(valueOf(none.body, "getahdencodemainframerate="), "ERROR");
}

TEST(HttpCgi, ImageParametersSetReadAndRestore) {
    auto config = testConfig();
    config.imageDefaults = {100, 110, 120, 130};
    auto device = startDevice(config);
    const std::string read = "/vb.htm?getbrightness&getcontrast&getsaturation&getsharpness";
    EXPECT_EQ(httpGet(device->httpPort(), read).body,
              "getbrightness=100\ngetcontrast=110\ngetsaturation=120\ngetsharpness=130\n");
    const HttpAnswer set =
        httpGet(device->httpPort(), "/vb.htm?brightness=44&contrast=0&saturation=255&sharpness=9");
    ASSERT_EQ(set.raw.rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_EQ(httpGet(device->httpPort(), read).body,
              "getbrightness=44\ngetcontrast=0\ngetsaturation=255\ngetsharpness=9\n");
    EXPECT_EQ(device->imageParams(), (devsim::ImageParams{44, 0, 255, 9}));
    EXPECT_EQ(httpGet(device->httpPort(), "/vb.htm?imageparadefault=1").status, 200);
    EXPECT_EQ(device->imageParams(), config.imageDefaults);
    EXPECT_EQ(httpGet(device->httpPort(), read).body,
              "getbrightness=100\ngetcontrast=110\ngetsaturation=120\ngetsharpness=130\n");
}

TEST(HttpCgi, AlarmStatusFollowsTheSwitch) {
    auto device = startDevice(testConfig());
    auto ask = [&] {
        // The device's own alarm request: keep-alive asked for, no Accept-Encoding.
        Conn c(device->httpPort());
        c.send(
            "GET /vb.htm?getalarmstatus HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-us\r\n"
            "User-Agent: http client\r\nConnection:Keep-Alive\r\nAuthorization: " +
            basicAuthorization("admin", "admin123") + "\r\nHost: 127.0.0.1\r\n\r\n");
        while (c.readSome(2000)) {
        }
        EXPECT_TRUE(c.eof());
        return c.buffer();
    };
    std::string a = ask();
    EXPECT_EQ(a.substr(a.size() - 17), "getalarmstatus=0\n");
    device->setAlarm(true);
    a = ask();
    EXPECT_EQ(a.substr(a.size() - 17), "getalarmstatus=2\n");
    EXPECT_EQ(a[a.size() - 2] - '0', 2);  // the next-to-last character carries the state
    device->setAlarm(false);
    a = ask();
    EXPECT_EQ(a.substr(a.size() - 17), "getalarmstatus=0\n");
}

}  // namespace
}  // namespace devsim_test
