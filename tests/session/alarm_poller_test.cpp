// The alarm poll on its own, with a link that is up and a query that counts: a change of the
// alarm settings (a shorter interval, polling turned on) takes effect within one 500 ms step,
// not after the old interval.
#include "session/alarm_poller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>

#include "platform/settings.h"
#include "support/wait_until.h"

namespace {

using rtsp_access::AlarmPoller;
using trelvik_test::WaitUntil;

struct SettingsChange {
    const char* name;
    int32_t pollingOn;   // before the change
    int32_t intervalMs;  // before the change
    int firstQueries;    // queries expected before the change
};

void PrintTo(const SettingsChange& c, std::ostream* os) { *os << c.name; }

class AlarmSettings : public ::testing::TestWithParam<SettingsChange> {
  protected:
    void SetUp() override { platform::GlobalSettings().ResetToDefaults(); }
    void TearDown() override { platform::GlobalSettings().ResetToDefaults(); }
};

TEST_P(AlarmSettings, ChangeTakesEffectWithinOneStep) {
    const SettingsChange& c = GetParam();
    auto& settings = platform::GlobalSettings();
    settings.alarmPollingOn.store(c.pollingOn);
    settings.alarmIntervalMs.store(c.intervalMs);
    std::atomic<int> queries{0};
    std::atomic<int> alarms{0};
    AlarmPoller poller({[] { return true; },
                        [&] {
                            queries.fetch_add(1);
                            return rtsp_access::kAlarmStatusAlarm;
                        },
                        [&] { alarms.fetch_add(1); }});
    poller.Start();
    if (c.firstQueries > 0) {
        ASSERT_TRUE(WaitUntil([&] { return queries.load() >= c.firstQueries; }, 2000));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(queries.load(), c.firstQueries) << "the old setting holds until the change";
    settings.alarmPollingOn.store(1);
    settings.alarmIntervalMs.store(1000);
    // Due at once (the last query is older than the new interval); within one step of 500 ms.
    EXPECT_TRUE(WaitUntil([&] { return queries.load() > c.firstQueries; }, 1200))
        << "the change waited for the old setting";
    poller.Stop();
    EXPECT_EQ(alarms.load(), queries.load());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, AlarmSettings,
    ::testing::Values(SettingsChange{"interval_60s_to_1s", 1, 60000, 1},
                      SettingsChange{"off_then_on", 0, 60000, 0}),
    [](const ::testing::TestParamInfo<SettingsChange>& info) { return info.param.name; });

}  // namespace
