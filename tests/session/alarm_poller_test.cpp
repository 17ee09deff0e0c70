// The alarm poll on its own, with a link that is up and a query that counts: a change of the
// alarm settings (a shorter interval, polling turned on) takes effect within one 500 ms step,
// not after the old interval; pollers on one pool of two threads whose queries hang hold up no
// other poller, and no poller runs two queries at once.
#include "session/alarm_poller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/settings.h"
#include "support/wait_until.h"
#include "threads/task_pool.h"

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

INSTANTIATE_TEST_SUITE_P(Changes, AlarmSettings,
                         ::testing::Values(SettingsChange{"interval_60s_to_1s", 1, 60000, 1},
                                           SettingsChange{"off_then_on", 0, 60000, 0}),
                         [](const ::testing::TestParamInfo<SettingsChange>& info) {
                             return info.param.name;
                         });

// Two pollers' queries hang (a device that never answers) on a pool of two threads: a third
// poller keeps its pace, and none runs a second query while its first hangs.
TEST(AlarmPollers, HangingQueriesHoldUpNoOtherPoller) {
    platform::GlobalSettings().ResetToDefaults();
    platform::GlobalSettings().alarmIntervalMs.store(
        static_cast<int32_t>(rtsp_access::kAlarmLeastGapMs));
    tessel::TaskPool pool(2);
    std::mutex mutex;
    std::condition_variable changed;
    bool answer = false;
    std::atomic<int> hanging{0}, hangingQueries{0}, overlaps{0}, queries{0};
    auto hang = [&] {
        if (hanging.fetch_add(1) >= 2) overlaps.fetch_add(1);
        hangingQueries.fetch_add(1);
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return answer; });
        hanging.fetch_sub(1);
        return 0;
    };
    std::vector<std::unique_ptr<AlarmPoller>> pollers;
    for (int i = 0; i < 2; ++i)
        pollers.push_back(std::make_unique<AlarmPoller>(
            AlarmPoller::Hooks{[] { return true; }, hang, [] {}}, pool));
    pollers.push_back(std::make_unique<AlarmPoller>(AlarmPoller::Hooks{[] { return true; },
                                                                       [&] {
                                                                           queries.fetch_add(1);
                                                                           return 0;
                                                                       },
                                                                       [] {}},
                                                    pool));
    for (auto& poller : pollers) poller->Start();
    ASSERT_TRUE(WaitUntil([&] { return hanging.load() == 2; }, 5000));
    // Three queries at the least gap take about 1 s; allowed far more.
    const bool paced = WaitUntil([&] { return queries.load() >= 3; }, 5000);
    const int stillHanging = hanging.load();
    {
        std::lock_guard<std::mutex> guard(mutex);
        answer = true;
        changed.notify_all();
    }
    for (auto& poller : pollers) poller->Stop();
    EXPECT_TRUE(paced) << "the other poller waited for the hanging queries (" << queries.load()
                       << " queries, " << pool.ThreadCount() << " threads)";
    EXPECT_EQ(stillHanging, 2);
    EXPECT_EQ(overlaps.load(), 0) << "a poller ran a second query while its first hung";
    // Stopped: no query starts any more.
    const int after = hangingQueries.load() + queries.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * rtsp_access::kAlarmLeastGapMs));
    EXPECT_EQ(hangingQueries.load() + queries.load(), after);
    platform::GlobalSettings().ResetToDefaults();
}

}  // namespace
