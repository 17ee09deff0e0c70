// The device information page: piece count, key order, field bounds, last-wins, untouched
// fields, and the query end to end against a scripted device.
#include "http/device_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "login_fixture.h"
#include "support/loopback_ports.h"
#include "support/scripted_peer.h"

namespace {

using trelvik_test::Script;
using trelvik_test::ScriptedPeer;

// A page of `count` pieces joined by "<br>": the given pieces first, then fillers.
std::string Page(const std::vector<std::string>& pieces, size_t count) {
    // Every piece, the last included, is followed by "<br>", so the page ends with a separator. A
    // count below pieces.size() leaves out the later pieces: with kAllKeys, 0 gives an empty page
    // and 1 just the netip piece.
    std::string page;
    for (size_t i = 0; i < count; ++i) {
        page += i < pieces.size() ? pieces[i] : "filler" + std::to_string(i) + "=x";
        page += "<br>";
    }
    return page;
}

const std::vector<std::string> kAllKeys = {"netip=192.168.1.20", "mac=00:11:22:33:44:55",
                                           "getsoftwareversion=V2.1.0", "getdevname=Gate camera",
                                           "getsyschannum=4"};

// Sets every byte to '#', so no field starts out with a NUL and whatever the parser writes stands
// out against the fill.
DeviceInfoRecord Filled() {
    DeviceInfoRecord record;
    std::memset(&record, '#', sizeof record);
    return record;
}

std::string Field(const char* field, size_t width) {
    return std::string(field, strnlen(field, width));
}
// A macro because sizeof must see the member as an array; passed to a function as a pointer, its
// width would be lost.
#define FIELD(record, name) Field((record).name, sizeof(record).name)

TEST(DeviceInfo, PageNeedsTwentySevenPieces) {
    for (size_t count : {0u, 1u, 26u}) {
        DeviceInfoRecord record = Filled();
        // The copy lets memcmp show that a refused page changes no field, although the 26-piece
        // page holds all five keys.
        const DeviceInfoRecord before = record;
        EXPECT_EQ(http::ParseDeviceInfo(Page(kAllKeys, count), &record), -1) << count;
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << count;
    }
    // Empty pieces do not count.
    DeviceInfoRecord record = Filled();
    // Page() already ends in "<br>", so the three extra separators add three empty pieces;
    // counted, they would make 29 and the page would pass.
    EXPECT_EQ(http::ParseDeviceInfo(Page(kAllKeys, 26) + "<br><br><br>", &record), -1);

    for (size_t count : {27u, 40u}) {
        DeviceInfoRecord r = Filled();
        EXPECT_EQ(http::ParseDeviceInfo(Page(kAllKeys, count), &r), 1) << count;
        EXPECT_EQ(FIELD(r, networkAddress), "192.168.1.20");
        EXPECT_EQ(FIELD(r, macAddress), "00:11:22:33:44:55");
        EXPECT_EQ(FIELD(r, softwareVersion), "V2.1.0");
        EXPECT_EQ(FIELD(r, deviceName), "Gate camera");
        EXPECT_EQ(FIELD(r, channelCount), "4");
    }
}

TEST(DeviceInfo, ValuesAreCutToTheirFields) {
    DeviceInfoRecord record = Filled();
    const std::vector<std::string> pieces = {
        "mac=00:11:22:33:44:55",                       // 17 characters: the NUL fills the 18th byte
        "netip=123.123.123.123:65535",                 // cut to 15
        "getdevname=" + std::string(60, 'n'),          // cut to 49
        "getsyschannum=123456789012345678",            // cut to 15
        "getsoftwareversion=" + std::string(49, 'v'),  // exactly fits
    };
    ASSERT_EQ(http::ParseDeviceInfo(Page(pieces, 27), &record), 1);
    EXPECT_EQ(std::memcmp(record.macAddress, "00:11:22:33:44:55", 18), 0);  // with its NUL
    // Building the strings with explicit lengths keeps the NUL in the comparison. The netip value
    // has 21 characters, so 15 are kept and byte 16 must be NUL; Filled() left a '#' there, so the
    // parser itself has to write the terminator.
    EXPECT_EQ(std::string(record.networkAddress, 16), std::string("123.123.123.123") + '\0');
    EXPECT_EQ(std::string(record.deviceName, 50), std::string(49, 'n') + '\0');
    EXPECT_EQ(std::string(record.channelCount, 16), std::string("123456789012345") + '\0');
    EXPECT_EQ(std::string(record.softwareVersion, 50), std::string(49, 'v') + '\0');
}

TEST(DeviceInfo, KeyOrderLastWinsAndAbsentKeys) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string netip, mac, version, devname, channels;  // "#" marks an untouched field
    };
    // A piece sets at most one field: the keys are tried in a fixed order, not by where they
    // stand, so "getdevname=x mac=bb" sets mac to "bb" and leaves the name alone. The value runs
    // from behind the key to the end of the piece or a line feed, and may contain another key's
    // text.
    const std::vector<Case> cases = {
        {"netip and mac in one piece: netip only",
         {"netip=1.2.3.4&mac=aa"},
         "1.2.3.4&mac=aa",
         "#",
         "#",
         "#",
         "#"},
        {"mac before devname", {"getdevname=x mac=bb"}, "#", "bb", "#", "#", "#"},
        {"last wins",
         {"netip=1.1.1.1", "getdevname=a", "netip=2.2.2.2", "getdevname=b"},
         "2.2.2.2",
         "#",
         "#",
         "b",
         "#"},
        {"value ends at a line feed", {"getdevname=cam\nextra"}, "#", "#", "#", "cam", "#"},
        {"key anywhere in a piece", {"x;getsyschannum=16"}, "#", "#", "#", "#", "16"},
        {"empty value", {"getsoftwareversion="}, "#", "#", "", "#", "#"},
        {"no keys at all", {}, "#", "#", "#", "#", "#"},
    };
    for (const Case& c : cases) {
        DeviceInfoRecord record = Filled();
        // Padding to 30 pieces gets past the minimum of 27, so the result is 1 even when no key is
        // present.
        ASSERT_EQ(http::ParseDeviceInfo(Page(c.pieces, 30), &record), 1) << c.name;
        auto expect = [&](const char* field, size_t width, const std::string& value) {
            // An untouched field must still hold '#' over its full width. An empty value is
            // different: it puts a NUL in the first byte, and Field() returns "".
            if (value == "#")
                EXPECT_EQ(std::string(field, width), std::string(width, '#')) << c.name;
            else
                EXPECT_EQ(Field(field, width), value) << c.name;
        };
        expect(record.networkAddress, sizeof record.networkAddress, c.netip);
        expect(record.macAddress, sizeof record.macAddress, c.mac);
        expect(record.softwareVersion, sizeof record.softwareVersion, c.version);
        expect(record.deviceName, sizeof record.deviceName, c.devname);
        expect(record.channelCount, sizeof record.channelCount, c.channels);
    }
}

const std::string kOkHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";

TEST(DeviceInfo, QueryEndToEnd) {
    struct Case {
        const char* name;
        std::string reply;
        int32_t result;
        bool written;
    };
    // A 401 gives 0 although its page would parse, and so does a reply that ends right after the
    // status line. With a 200 the parser's own result comes through, -1 for 26 pieces.
    const std::vector<Case> cases = {
        {"device page", kOkHead + Page(kAllKeys, 27), 1, true},
        {"401 with a page", "HTTP/1.1 401 Unauthorized\r\n\r\n" + Page(kAllKeys, 27), 0, false},
        {"short page", kOkHead + Page(kAllKeys, 26), -1, false},
        {"no body", "HTTP/1.1 200 OK\r\n", 0, false},
    };
    for (const Case& c : cases) {
        // The reply has no Content-Length, so closing the connection is what ends the body.
        ScriptedPeer peer(Script().ExpectUntil("\r\n\r\n").Send(c.reply).Close());
        DeviceLoginInfo login = http_test::MakeLogin(peer.host(), peer.port(), "admin", "secret");
        DeviceInfoRecord record = Filled();
        EXPECT_EQ(http::QueryDeviceInfo(login, &record), c.result) << c.name;
        EXPECT_EQ(FIELD(record, networkAddress) == "192.168.1.20", c.written) << c.name;
        EXPECT_EQ(peer.Received(0).rfind("GET /ini.htm HTTP/1.1\r\n", 0), 0u) << c.name;
    }
}

TEST(DeviceInfo, QueryWithoutDeviceOrRecord) {
    trelvik_test::RefusingPort refusing;
    DeviceInfoRecord record = Filled();
    const DeviceInfoRecord before = record;
    DeviceLoginInfo login = http_test::MakeLogin("127.0.0.1", refusing.port(), "admin", "secret");
    EXPECT_EQ(http::QueryDeviceInfo(login, &record), 0);
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);

    // The peer would answer with a valid page, so the 0 comes from the null record, and the
    // connection count shows that the call gives up before connecting.
    ScriptedPeer peer(Script().ExpectUntil("\r\n\r\n").Send(kOkHead + Page(kAllKeys, 27)));
    login = http_test::MakeLogin(peer.host(), peer.port(), "admin", "secret");
    EXPECT_EQ(http::QueryDeviceInfo(login, nullptr), 0);
    EXPECT_EQ(peer.ConnectionCount(), 0u);
}

}  // namespace
