// AlarmPoller: the alarm polling of a live handle on a thread of its own, so that a device whose
// HTTP port answers slowly (or drips its answer) never holds up the handle's reconnections.
// While the link is up and polling is on, it runs one alarm query at most every alarm interval
// (no more often than every kAlarmLeastGapMs) and reports each answer "alarm" to its owner.
// While the link is down it sleeps until the owner wakes it; otherwise it reads the settings
// again at least every kAlarmStepMs, so that a changed interval or a polling turned on takes
// effect within one step.
//
// Ownership and threads: the live handle owns it, starts it with the handle and stops it (joins)
// in its stop, after aborting the HTTP control socket so that a running query ends at once. The
// owner's calls (Start, Wake, Stop) come from its threads; the query and the report run on the
// poller's thread.
#pragma once

#include <cstdint>
#include <functional>

#include "session/wake_signal.h"
#include "threads/repetition.h"

namespace rtsp_access {

// Least time between two alarm queries whatever the interval setting (0 or a few ms would
// otherwise make the poller query the device back to back).
constexpr uint32_t kAlarmLeastGapMs = 500;
constexpr uint32_t kAlarmStepMs = 500;    // longest sleep between two looks at the settings
constexpr int32_t kAlarmStatusAlarm = 2;  // the alarm query's answer for "alarm"

class AlarmPoller : public tessel::CRepetition {
  public:
    struct Hooks {
        std::function<bool()> linkUp;    // the link is connected now
        std::function<int32_t()> query;  // one alarm query: its status
        std::function<void()> alarm;     // the query answered "alarm"
    };
    explicit AlarmPoller(Hooks hooks);
    ~AlarmPoller() override;

    void Start();
    // The link came up: a query that is due runs now.
    void Wake();
    // Joins the thread. Safe more than once and when never started.
    void Stop();

  protected:
    int Repetition() override;
    void Exit() override;

  private:
    Hooks hooks_;
    bool queried_ = false;    // poller thread only: a query ran already
    uint32_t lastQuery_ = 0;  // poller thread only: when the last one began
    WakeSignal signal_;
};

}  // namespace rtsp_access
