#include "session/alarm_poller.h"

#include <algorithm>
#include <utility>

#include "platform/clock.h"
#include "platform/settings.h"

namespace rtsp_access {

AlarmPoller::AlarmPoller(Hooks hooks) : hooks_(std::move(hooks)) {}

AlarmPoller::~AlarmPoller() { Stop(); }

void AlarmPoller::Start() {
    signal_.Reset();
    CreateThread(true, 0);
}

void AlarmPoller::Wake() { signal_.Wake(); }

void AlarmPoller::Stop() { DestroyThread(); }

void AlarmPoller::Exit() {
    CRepetition::Exit();
    signal_.Stop();
}

// One step: a query when one is due, else a sleep of at most kAlarmStepMs, so that the settings
// are read again at each step and a change (a shorter interval, polling turned on) takes effect
// within one.
int AlarmPoller::Repetition() {
    auto& settings = platform::GlobalSettings();
    if (!hooks_.linkUp()) {
        signal_.Wait(-1);  // until the link comes up (or stop)
        return 0;
    }
    if (settings.alarmPollingOn.load() == 0) {
        signal_.Wait(kAlarmStepMs);
        return 0;
    }
    const int64_t interval =
        std::max<int64_t>(settings.alarmIntervalMs.load(), int64_t{kAlarmLeastGapMs});
    // The first query is due as soon as the link is up.
    const int64_t since = platform::TicksSince(lastQuery_);
    if (queried_ && since < interval) {
        signal_.Wait(std::min<int64_t>(interval - since, kAlarmStepMs));
        return 0;
    }
    queried_ = true;
    lastQuery_ = platform::TickCount();
    if (hooks_.query() == kAlarmStatusAlarm && !ExitRequested()) hooks_.alarm();
    return 0;
}

}  // namespace rtsp_access
