// Record search, day status and range status through the exports, against the simulator's
// command port: what the caller gets, what the device is asked, time zones and faults.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "playback_fixture.h"
#include "support/scripted_peer.h"
#include "wire/command_protocol.h"

namespace playback_test {
namespace {

class RecordSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        UseTimeZone("UTC0");
        NET_SetWaitTime(1, 3, 10);  // a silent device gives up after 1 s per wait
    }
    void TearDown() override { NET_SetWaitTime(5, 3, 10); }
};

std::string NameOf(uint32_t start, uint16_t type) {
    return "1_" + std::to_string(type) + "_" + std::to_string(start) + "_" +
           std::to_string(start + 10);
}

TEST_F(RecordSearchTest, EntriesCarryNamesTimesTypesAndSizes) {
    Device device(CommandPortConfig());
    ASSERT_GT(device.port, 0) << device.service->loadError();
    DeviceLoginInfo login = LoginFor(device.port);
    login.stream = 0x1234;  // low byte 0x34 goes into every entry
    const RecordSearchRequest request = Request(kDay0 + 100, kDay0 + 139);
    std::vector<RecordFileInfo> entries(10);
    int32_t total = -1;
    ASSERT_EQ(NET_SearchRecordFile(&login, &request, entries.data(), 10, &total, 0), 4);
    EXPECT_EQ(total, 4);
    // Types run 2, 5, 46, 47 from the first recording; the one at +100 is the 11th.
    const uint16_t deviceTypes[] = {46, 47, 2, 5};
    const uint16_t selectors[] = {128, 16, 1, 2};
    for (int i = 0; i < 4; ++i) {
        const RecordFileInfo& e = entries[i];
        const uint32_t start = kDay0 + 100 + 10 * i;
        EXPECT_EQ(e.stream, 0x34);
        EXPECT_EQ(e.recordType, selectors[i]);
        EXPECT_EQ(e.namePartB, deviceTypes[i]);
        EXPECT_EQ(e.startTime, start);
        EXPECT_EQ(e.endTime, start + 10);
        EXPECT_GT(e.size, 0u);
        EXPECT_STREQ(e.fileName, NameOf(start, deviceTypes[i]).c_str());
    }
    EXPECT_EQ(entries[4].fileName[0], '\0') << "nothing written past the results";
}

TEST_F(RecordSearchTest, SelectorChoosesDeviceTypeWithAndWithoutFlag) {
    Device device(CommandPortConfig());
    const DeviceLoginInfo login = LoginFor(device.port);
    struct Case {
        uint16_t selector;
        int32_t flag;
        int32_t expected;  // of the 40 recordings in [0, 399]
        uint16_t shown;    // selector of each entry, 0: any
    } cases[] = {
        {0, 0, 40, 0},   {1, 0, 10, 1},     {2, 0, 10, 2}, {3, 0, 20, 0},    {16, 0, 10, 16},
        {16, 1, 10, 16}, {128, 1, 10, 128}, {8, 0, 0, 0},  {1025, 0, 10, 2}, {1025, 1, 10, 2},
    };
    for (const Case& k : cases) {
        const RecordSearchRequest request = Request(kDay0, kDay0 + 399, k.selector);
        std::vector<RecordFileInfo> entries(64);
        int32_t total = 0;
        EXPECT_EQ(NET_SearchRecordFile(&login, &request, entries.data(), 64, &total, k.flag),
                  k.expected)
            << "selector " << k.selector << " flag " << k.flag;
        for (int32_t i = 0; i < k.expected && k.shown != 0; ++i)
            EXPECT_EQ(entries[i].recordType, k.shown) << "selector " << k.selector;
    }
}

TEST_F(RecordSearchTest, MaxEntriesBoundsWhatIsWrittenNotTheTotal) {
    Device device(CommandPortConfig());
    const DeviceLoginInfo login = LoginFor(device.port);
    const RecordSearchRequest request = Request(kDay0, kDay0 + 495);  // 50 recordings
    std::vector<RecordFileInfo> entries(21);
    std::memset(entries.data(), 0x5A, entries.size() * sizeof entries[0]);
    int32_t total = 0;
    EXPECT_EQ(NET_SearchRecordFile(&login, &request, entries.data(), 20, &total, 0), 20);
    EXPECT_EQ(total, 50);
    EXPECT_STREQ(entries[19].fileName, NameOf(kDay0 + 190, 47).c_str());
    EXPECT_EQ(entries[20].stream, 0x5A) << "entry 21 untouched";
    // A null total is allowed; no device and no port give -1.
    EXPECT_EQ(NET_SearchRecordFile(&login, &request, entries.data(), 20, nullptr, 0), 20);
    const DeviceLoginInfo nowhere = LoginFor(0);
    EXPECT_EQ(NET_SearchRecordFile(&nowhere, &request, entries.data(), 20, &total, 0), -1);
    EXPECT_EQ(NET_SearchRecordFile(nullptr, &request, entries.data(), 20, &total, 0), -1);
}

// A wait time of 0 or below means the default for the connect and every wait: the search is
// answered instead of giving up before the first reply.
TEST_F(RecordSearchTest, WaitTimeOfZeroOrBelowMeansTheDefault) {
    Device device(CommandPortConfig());
    const DeviceLoginInfo login = LoginFor(device.port);
    const RecordSearchRequest request = Request(kDay0 + 100, kDay0 + 139);
    for (const int32_t waitTime : {0, -1}) {
        NET_SetWaitTime(waitTime, 3, 10);
        std::vector<RecordFileInfo> entries(10);
        EXPECT_EQ(NET_SearchRecordFile(&login, &request, entries.data(), 10, nullptr, 0), 4)
            << "wait time " << waitTime;
        RecordDayStatus days[1];
        const RecordSearchRequest day = Request(kDay0, kDay0 + kDay - 1);
        EXPECT_EQ(NET_SearchRecordStatus2(&login, &day, days, 1), 1) << "wait time " << waitTime;
        EXPECT_EQ(days[0].hasRecords, 1) << "wait time " << waitTime;
    }
}

// A search run in a host zone: the count and the first entry's start time.
struct ZoneResult {
    int32_t count = -2;
    uint32_t firstStart = 0;
};
ZoneResult SearchInZone(const char* tz, int port, const RecordSearchRequest& request) {
    return InZone<ZoneResult>(tz, [&] {
        const DeviceLoginInfo login = LoginFor(port);
        RecordFileInfo entries[4];
        ZoneResult r;
        r.count = NET_SearchRecordFile(&login, &request, entries, 4, nullptr, 0);
        r.firstStart = r.count > 0 ? entries[0].startTime : 0;
        return r;
    });
}

TEST_F(RecordSearchTest, HostZoneShiftsWhatTheDeviceReceivesAndWhatTheCallerGets) {
    // The device keeps its recordings in UTC; hosts east and west of UTC ask in their own time.
    Device device(CommandPortConfig());
    struct Case {
        const char* tz;
        int32_t biasSeconds;  // UTC = local + bias
    } cases[] = {{"UTC0", 0}, {"XST-3", -3 * 3600}, {"YST+5", 5 * 3600}};
    for (const Case& k : cases) {
        // Host time H reaches the device as H - bias: ask for the device's [200, 215].
        const uint32_t hostStart = kDay0 + 200 + static_cast<uint32_t>(k.biasSeconds);
        const RecordSearchRequest request = Request(hostStart, hostStart + 15);
        const ZoneResult r = SearchInZone(k.tz, device.port, request);
        EXPECT_EQ(r.count, 2) << k.tz;
        // The device's 200 comes back as 200 + bias: the host's own time again.
        EXPECT_EQ(r.firstStart, hostStart) << k.tz;
    }
    // The eastern host's own [200, 215] reaches the device three hours later, past the
    // catalogue's single hour: nothing there.
    const ZoneResult east = SearchInZone("XST-3", device.port, Request(kDay0 + 200, kDay0 + 215));
    EXPECT_EQ(east.count, 0);
}

// Each time converts with the bias of its own date: a host in a zone with daylight saving time
// asks for a summer morning and a winter night in its own time, whatever the time of year now,
// and the device's answers come back as the host's own times.
TEST_F(RecordSearchTest, DaylightSavingZonesConvertEachTimeWithItsOwnBias) {
    devsim::CommandServiceConfig summer = CommandPortConfig();
    summer.catalogueStart = kJulyMorning;
    summer.catalogueEnd = kJulyMorning + 3600;
    Device summerDevice(summer);
    Device winterDevice(CommandPortConfig());
    struct Case {
        const char* tz;
        const Device* device;
        uint32_t wall;  // device time of the asked-for recording
    } cases[] = {{kBerlinRules, &summerDevice, kJulyMorning},
                 {kBerlinRules, &winterDevice, kDay0},
                 {kNewYorkRules, &summerDevice, kJulyMorning},
                 {kNewYorkRules, &winterDevice, kDay0}};
    for (const Case& k : cases) {
        struct Result {
            int32_t count;
            uint32_t firstStart;
            uint32_t hostStart;
        };
        const Result r = InZone<Result>(k.tz, [&] {
            const uint32_t hostStart = HostMomentOfWall(k.wall + 200);
            const RecordSearchRequest request = Request(hostStart, hostStart + 15);
            const DeviceLoginInfo login = LoginFor(k.device->port);
            RecordFileInfo entries[4];
            Result out{NET_SearchRecordFile(&login, &request, entries, 4, nullptr, 0), 0,
                       hostStart};
            out.firstStart = out.count > 0 ? entries[0].startTime : 0;
            return out;
        });
        EXPECT_EQ(r.count, 2) << k.tz << " at " << k.wall;
        EXPECT_EQ(r.firstStart, r.hostStart) << k.tz << " at " << k.wall;
    }
}

// Day status across a change of the clock: five local days from a midnight before the change,
// each day once and in order (the autumn day has 25 hours, the spring day 23), each asking the
// device for its own wall-clock day.
TEST_F(RecordSearchTest, DayStatusStepsByCalendarDayAcrossAChangeOfTheClock) {
    struct Case {
        const char* tz;
        uint32_t firstDay;  // device wall time of the first day's midnight
    } cases[] = {{kBerlinRules, 1698364800},   // 2023-10-27, the clock goes back on the 29th
                 {kBerlinRules, 1711670400},   // 2024-03-29, forward on the 31st
                 {kNewYorkRules, 1698969600},  // 2023-11-03, back on the 5th
                 {kNewYorkRules, 1709856000}}; // 2024-03-08, forward on the 10th
    constexpr int kDays = 5;
    for (const Case& k : cases) {
        devsim::CommandServiceConfig config = CommandPortConfig();
        config.catalogueStart = k.firstDay;  // 10 minutes after every second midnight
        config.catalogueEnd = k.firstDay + 6 * kDay;
        config.recordingSeconds = 600;
        config.gapSeconds = 2 * kDay - 600;
        Device device(config);
        struct Result {
            int32_t count;
            int32_t count2;
            RecordDayStatus days[kDays + 1];
            RecordDayStatus range[kDays + 1];
        };
        const Result r = InZone<Result>(k.tz, [&] {
            const RecordSearchRequest request = Request(
                HostMomentOfWall(k.firstDay), HostMomentOfWall(k.firstDay + kDays * kDay) - 1);
            const DeviceLoginInfo login = LoginFor(device.port);
            Result out{};
            out.count = NET_SearchRecordStatus(&login, &request, out.days, kDays + 1);
            out.count2 = NET_SearchRecordStatus2(&login, &request, out.range, kDays + 1);
            return out;
        });
        EXPECT_EQ(r.count, kDays) << k.tz << " from " << k.firstDay;
        EXPECT_EQ(r.count2, kDays) << k.tz << " from " << k.firstDay;
        for (int i = 0; i < kDays; ++i) {
            const std::time_t wall = static_cast<std::time_t>(k.firstDay + i * kDay);
            std::tm expected{};
            gmtime_r(&wall, &expected);
            for (const RecordDayStatus& day : {r.days[i], r.range[i]}) {
                EXPECT_EQ(day.day, expected.tm_mday) << k.tz << " day " << i;
                EXPECT_EQ(day.month, expected.tm_mon) << k.tz << " day " << i;
                EXPECT_EQ(day.hasRecords, i % 2 == 0 ? 1 : 0) << k.tz << " day " << i;
            }
        }
    }
}

// Recordings of 10 minutes on every second day from day 0 to day 39.
devsim::CommandServiceConfig EveryOtherDayConfig() {
    devsim::CommandServiceConfig c = CommandPortConfig();
    c.catalogueEnd = kDay0 + 40 * kDay;
    c.recordingSeconds = 600;
    c.gapSeconds = 2 * kDay - 600;
    return c;
}

TEST_F(RecordSearchTest, DayStatusFlagsDaysWithRecordings) {
    devsim::CommandServiceConfig config = EveryOtherDayConfig();
    config.channels = 4;
    Device device(config);
    const DeviceLoginInfo login = LoginFor(device.port);
    const RecordSearchRequest request = Request(kDay0, kDay0 + 5 * kDay - 1, 0, 3);
    RecordDayStatus days[8];
    std::memset(days, 0x5A, sizeof days);
    ASSERT_EQ(NET_SearchRecordStatus(&login, &request, days, 8), 5);
    const int32_t expected[] = {1, 0, 1, 0, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(days[i].hasRecords, expected[i]) << "day " << i;
        EXPECT_EQ(days[i].channel, 3);
        EXPECT_EQ(days[i].day, 14 + i);
        EXPECT_EQ(days[i].month, 10);
        EXPECT_EQ(days[i].year, 123);
    }
    EXPECT_EQ(days[5].channel, 0x5A5A5A5A) << "entries past the days untouched";
    EXPECT_EQ(NET_SearchRecordStatus(&login, &request, days, 2), 2) << "max days bounds it";
    // A channel the device does not have holds nothing.
    const RecordSearchRequest other = Request(kDay0, kDay0 + 5 * kDay - 1, 0, 7);
    ASSERT_EQ(NET_SearchRecordStatus(&login, &other, days, 8), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(days[i].hasRecords, 0) << "day " << i;
}

TEST_F(RecordSearchTest, StatusOfDaysOnTheRecordedChannel) {
    Device device(EveryOtherDayConfig());
    const DeviceLoginInfo login = LoginFor(device.port);
    const RecordSearchRequest request = Request(kDay0 + kDay, kDay0 + 4 * kDay - 1);
    RecordDayStatus days[3];
    ASSERT_EQ(NET_SearchRecordStatus(&login, &request, days, 3), 3);
    EXPECT_EQ(days[0].hasRecords, 0);
    EXPECT_EQ(days[1].hasRecords, 1);
    EXPECT_EQ(days[2].hasRecords, 0);
    RecordDayStatus range[3];
    ASSERT_EQ(NET_SearchRecordStatus2(&login, &request, range, 3), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(range[i].hasRecords, days[i].hasRecords) << "day " << i;
        EXPECT_EQ(range[i].day, days[i].day);
    }
}

TEST_F(RecordSearchTest, RangeStatusKeepsFlagZeroBeyondTheMask) {
    Device device(EveryOtherDayConfig());
    const DeviceLoginInfo login = LoginFor(device.port);
    const RecordSearchRequest request = Request(kDay0, kDay0 + 40 * kDay - 1);
    std::vector<RecordDayStatus> days(40);
    ASSERT_EQ(NET_SearchRecordStatus2(&login, &request, days.data(), 40), 40);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(days[i].hasRecords, i < 32 && i % 2 == 0 ? 1 : 0) << "day " << i;
    // Fewer entries than days: the result is still the number of days.
    EXPECT_EQ(NET_SearchRecordStatus2(&login, &request, days.data(), 3), 40);
}

TEST_F(RecordSearchTest, RangesShorterThanADayGiveNoDays) {
    Device device(EveryOtherDayConfig());
    const DeviceLoginInfo login = LoginFor(device.port);
    RecordDayStatus days[2];
    struct Case {
        uint32_t start, end;
    } cases[] = {{kDay0, kDay0}, {kDay0, kDay0 + kDay - 2}, {kDay0 + kDay, kDay0}};
    for (const Case& k : cases) {
        const RecordSearchRequest request = Request(k.start, k.end);
        EXPECT_EQ(NET_SearchRecordStatus(&login, &request, days, 2), 0);
        EXPECT_EQ(NET_SearchRecordStatus2(&login, &request, days, 2), 0);
    }
    const RecordSearchRequest oneDay = Request(kDay0, kDay0 + kDay - 1);
    EXPECT_EQ(NET_SearchRecordStatus(&login, &oneDay, days, 2), 1);
    EXPECT_EQ(days[0].hasRecords, 1);
}

TEST_F(RecordSearchTest, UnreachableDeviceGivesFailureValues) {
    const DeviceLoginInfo login = LoginFor(1);  // nothing listens on port 1
    const RecordSearchRequest request = Request(kDay0, kDay0 + 2 * kDay - 1);
    RecordDayStatus days[2];
    std::memset(days, 0x5A, sizeof days);
    // Day status fills the entries (flags 0) even when no connection comes up.
    EXPECT_EQ(NET_SearchRecordStatus(&login, &request, days, 2), 2);
    EXPECT_EQ(days[0].hasRecords, 0);
    EXPECT_EQ(days[1].hasRecords, 0);
    EXPECT_EQ(NET_SearchRecordStatus2(&login, &request, days, 2), 0);
}

// A device that keeps answering with headers none of these exchanges expects, or with one
// result block after another: each export ends at its overall bound (the wait time, 1 s here,
// plus 10 s; the picture search's own time-out plus 10 s) instead of running as long as the
// device goes on (30 s here). All four run at once, each against a device of its own.
TEST_F(RecordSearchTest, ExchangesEndAtTheirOverallBoundWhateverTheDeviceKeepsSending) {
    auto endless = [](const std::string& message) {
        trelvik_test::Script script;
        script.Expect(8);
        for (int i = 0; i < 60; ++i) script.Send(message).Delay(500);
        return script.ReadUntilClosed();
    };
    uint8_t junk[rtsp_access::kCommandHeaderSize];
    rtsp_access::encodeCommandHeader({0, 0xDEADBEEF}, junk);
    const std::string unexpected(reinterpret_cast<const char*>(junk), sizeof junk);
    std::string block(rtsp_access::kCommandHeaderSize + 32, '\0');
    rtsp_access::encodeCommandHeader({32, rtsp_access::cmd::kSearchResults},
                                     reinterpret_cast<uint8_t*>(&block[0]));
    trelvik_test::ScriptedPeer searchDevice(endless(block));
    trelvik_test::ScriptedPeer dayDevice(endless(unexpected));
    trelvik_test::ScriptedPeer rangeDevice(endless(unexpected));
    trelvik_test::ScriptedPeer pictureDevice(endless(unexpected));
    constexpr uint32_t kBoundMs = 1000 + 10000;
    uint32_t elapsed[4] = {};
    int32_t results[4] = {};
    int32_t total = -1;
    std::vector<std::thread> calls;
    calls.emplace_back([&] {
        const uint32_t start = platform::TickCount();
        const DeviceLoginInfo login = LoginFor(searchDevice.port());
        const RecordSearchRequest request = Request(kDay0, kDay0 + 3600);
        std::vector<RecordFileInfo> entries(100);
        results[0] = NET_SearchRecordFile(&login, &request, entries.data(), 100, &total, 0);
        elapsed[0] = platform::TicksSince(start);
    });
    calls.emplace_back([&] {
        const uint32_t start = platform::TickCount();
        const DeviceLoginInfo login = LoginFor(dayDevice.port());
        const RecordSearchRequest request = Request(kDay0, kDay0 + 3 * kDay - 1);
        RecordDayStatus days[3];
        results[1] = NET_SearchRecordStatus(&login, &request, days, 3);
        elapsed[1] = platform::TicksSince(start);
    });
    calls.emplace_back([&] {
        const uint32_t start = platform::TickCount();
        const DeviceLoginInfo login = LoginFor(rangeDevice.port());
        const RecordSearchRequest request = Request(kDay0, kDay0 + 3 * kDay - 1);
        RecordDayStatus days[3];
        results[2] = NET_SearchRecordStatus2(&login, &request, days, 3);
        elapsed[2] = platform::TicksSince(start);
    });
    calls.emplace_back([&] {
        const uint32_t start = platform::TickCount();
        const DeviceLoginInfo login = LoginFor(pictureDevice.port());
        PictureQuery query;
        std::memset(&query, 0, sizeof query);
        PictureRecord records[4];
        int32_t count = -1;
        results[3] = NET_SearchPicture(&login, &query, records, 4, &count, 1000);
        elapsed[3] = platform::TicksSince(start);
    });
    for (std::thread& t : calls) t.join();
    const char* names[] = {"record search", "day status", "range status", "picture search"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_GE(elapsed[i] + 100, kBoundMs) << names[i] << ": it ran until its bound";
        EXPECT_LT(elapsed[i], kBoundMs + 4000) << names[i];
    }
    EXPECT_GT(results[0], 0) << "the blocks that arrived are kept";
    EXPECT_EQ(results[0], total);
    EXPECT_EQ(results[1], 3);
    EXPECT_EQ(results[2], 3);
}

struct FaultCase {
    const char* name;
    devsim::CommandFaults faults;
    int32_t entries;  // written by a search of 40 recordings (16 per message)
};

TEST_F(RecordSearchTest, DeviceFaultsEndTheSearchWithWhatArrivedWhole) {
    auto fault = [](devsim::CommandFault mode, uint32_t after) {
        devsim::CommandFaults f;
        f.mode = mode;
        f.afterMessages = after;
        return f;
    };
    const FaultCase cases[] = {
        {"wrong codes", fault(devsim::CommandFault::WrongCodes, 0), 0},
        {"huge length on the second block", fault(devsim::CommandFault::HugeLength, 1), 16},
        {"over-announced second block", fault(devsim::CommandFault::OverAnnounce, 1), 16},
        {"trickle", fault(devsim::CommandFault::Trickle, 0), 40},
        {"silent", fault(devsim::CommandFault::Silent, 0), 0},
    };
    for (const FaultCase& k : cases) {
        devsim::CommandServiceConfig config = CommandPortConfig();
        config.faults = k.faults;
        config.faults.trickleMs = 0;
        Device device(config);
        const DeviceLoginInfo login = LoginFor(device.port);
        const RecordSearchRequest request = Request(kDay0, kDay0 + 399);
        std::vector<RecordFileInfo> entries(64);
        int32_t total = -1;
        EXPECT_EQ(NET_SearchRecordFile(&login, &request, entries.data(), 64, &total, 0), k.entries)
            << k.name;
        EXPECT_EQ(total, k.entries) << k.name;
    }
}

TEST_F(RecordSearchTest, RefusedConnectionGivesMinusOne) {
    devsim::CommandServiceConfig config = CommandPortConfig();
    config.faults.mode = devsim::CommandFault::Refuse;
    Device device(config);
    const DeviceLoginInfo login = LoginFor(device.port);
    const RecordSearchRequest request = Request(kDay0, kDay0 + 399);
    RecordFileInfo entries[4];
    int32_t total = 7;
    const int32_t r = NET_SearchRecordFile(&login, &request, entries, 4, &total, 0);
    // The reset can come before or after the request went out: either -1 or nothing found.
    EXPECT_LE(r, 0);
    if (r == 0) {
        EXPECT_EQ(total, 0);
    }
}

}  // namespace
}  // namespace playback_test
