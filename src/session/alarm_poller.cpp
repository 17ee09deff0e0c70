#include "session/alarm_poller.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/clock.h"
#include "platform/settings.h"

namespace rtsp_access {

AlarmPoller::AlarmPoller(Hooks hooks, tessel::TaskPool& pool)
    : hooks_(std::move(hooks)), strand_(pool) {}

AlarmPoller::~AlarmPoller() { Stop(); }

void AlarmPoller::Start() {
    stopped_.store(false);
    strand_.Open();
    strand_.Post([this] { Step(); });
}

void AlarmPoller::Wake() {
    strand_.Post([this] { Step(); });
}

void AlarmPoller::Stop() {
    stopped_.store(true);
    strand_.Close();
}

// A query when one is due, else the next look in at most kAlarmStepMs, so that the settings are
// read again at each step and a change (a shorter interval, polling turned on) takes effect
// within one. Each step cancels the look pending, so one at most waits.
void AlarmPoller::Step() {
    strand_.Cancel(timer_);
    timer_ = 0;
    if (stopped_.load() || !hooks_.linkUp()) return;  // until the link comes up (Wake)
    auto& settings = platform::GlobalSettings();
    auto lookIn = [this](int64_t ms) {
        timer_ = strand_.PostAfter(std::chrono::milliseconds(std::max<int64_t>(ms, 0)),
                                   [this] { Step(); });
    };
    if (settings.alarmPollingOn.load() == 0) return lookIn(kAlarmStepMs);
    const int64_t interval =
        std::max<int64_t>(settings.alarmIntervalMs.load(), int64_t{kAlarmLeastGapMs});
    // The first query is due as soon as the link is up.
    const int64_t since = platform::TicksSince(lastQuery_);
    if (queried_ && since < interval)
        return lookIn(std::min<int64_t>(interval - since, kAlarmStepMs));
    queried_ = true;
    lastQuery_ = platform::TickCount();
    if (hooks_.query() == kAlarmStatusAlarm && !stopped_.load()) hooks_.alarm();
    const int64_t left = interval - static_cast<int64_t>(platform::TicksSince(lastQuery_));
    lookIn(std::min<int64_t>(left, kAlarmStepMs));
}

}  // namespace rtsp_access
