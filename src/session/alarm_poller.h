// AlarmPoller: the alarm polling of a live handle, a strand of the device queries' pool
// (tessel::Queries(), or the pool it is given) driven by its timers, so that no thread waits per
// handle and a device whose HTTP port answers slowly (or drips its answer) holds up only its own
// strand: never the handle's reconnections or frames (other pools), never other handles' polls
// (the pool starts a spare thread while its threads are busy). At most one query of a handle runs
// at once. While the link is up and polling is on, it runs one alarm query at most every alarm
// interval (no more often than every kAlarmLeastGapMs) and reports each answer "alarm" to its
// owner. While the link is down it does nothing until the owner wakes it; otherwise it reads the
// settings again at least every kAlarmStepMs, so that a changed interval or a polling turned on
// takes effect within one step.
//
// Ownership and threads: the live handle owns it, starts it with the handle and stops it in its
// stop, after aborting the HTTP control socket so that a running query ends at once; Stop
// returns once a running query and report have returned. The owner's calls (Start, Wake, Stop)
// come from its threads; the query and the report run on the poller's strand.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "threads/task_pool.h"

namespace rtsp_access {

// Least time between two alarm queries whatever the interval setting (0 or a few ms would
// otherwise make the poller query the device back to back).
constexpr uint32_t kAlarmLeastGapMs = 500;
constexpr uint32_t kAlarmStepMs = 500;    // longest sleep between two looks at the settings
constexpr int32_t kAlarmStatusAlarm = 2;  // the alarm query's answer for "alarm"

class AlarmPoller {
  public:
    struct Hooks {
        std::function<bool()> linkUp;    // the link is connected now
        std::function<int32_t()> query;  // one alarm query: its status
        std::function<void()> alarm;     // the query answered "alarm"
    };
    explicit AlarmPoller(Hooks hooks, tessel::TaskPool& pool = tessel::Queries());
    ~AlarmPoller();
    AlarmPoller(const AlarmPoller&) = delete;
    AlarmPoller& operator=(const AlarmPoller&) = delete;

    void Start();
    // The link came up: a query that is due runs now.
    void Wake();
    // No query starts from now on; returns once a running one has. Safe more than once and
    // when never started.
    void Stop();

  private:
    // One step on the strand: a query when one is due, then the timer for the next look.
    void Step();

    Hooks hooks_;
    bool queried_ = false;    // strand only: a query ran already
    uint32_t lastQuery_ = 0;  // strand only: when the last one began
    uint64_t timer_ = 0;      // strand only: the pending next look
    std::atomic<bool> stopped_{false};
    tessel::Strand strand_;  // last: closed before the members its tasks use go
};

}  // namespace rtsp_access
