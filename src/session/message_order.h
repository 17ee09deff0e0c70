// MessageOrder: delivers one handle's host messages one at a time, in the order they were sent,
// whichever threads send them (the handle's workers, the player's threads, a host thread inside
// an export), without a thread of its own and without a lock held while the host runs, so that
// no sender ever waits for a host callback:
// - a message sent while none is being delivered is delivered at once, on the sending thread;
// - one sent while another thread delivers is queued, with a copy of what its parameter points
//   at, and delivered by that thread right after (the sender returns at once);
// - one sent from inside a delivery on the same thread (the host calling back into the handle)
//   is delivered at once, inside it, as a direct call is.
// At most kMessageQueueLimit messages wait; beyond that a message is dropped with a log line
// (a host callback that never returns).
//
// Owned by its handle (HostHandle). Any thread posts; the queue and the delivering thread are
// guarded by mutex_, which is never held while `deliver` runs.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace rtsp_access {

constexpr size_t kMessageQueueLimit = 1024;

class MessageOrder {
  public:
    using Deliver = std::function<void(int32_t code, intptr_t parameter)>;
    explicit MessageOrder(Deliver deliver) : deliver_(std::move(deliver)) {}
    MessageOrder(const MessageOrder&) = delete;
    MessageOrder& operator=(const MessageOrder&) = delete;

    // A message whose parameter is a plain value.
    void Post(int32_t code, intptr_t parameter);
    // A message whose parameter points at NUL-terminated text (valid during the call).
    void PostText(int32_t code, const char* text);
    // A message whose parameter points at an int32 (valid during the call).
    void PostValue(int32_t code, const int32_t* value);
    // True while no message is being delivered or waits: the next one sent is delivered on the
    // sending thread.
    bool Idle() const;

  private:
    enum class Payload { kNone, kText, kValue };
    struct Message {
        int32_t code = 0;
        intptr_t parameter = 0;
        Payload payload = Payload::kNone;
        std::string text;   // kText: the copy the parameter points at
        int32_t value = 0;  // kValue: the copy the parameter points at
    };
    void Dispatch(int32_t code, intptr_t parameter, Payload payload);

    const Deliver deliver_;
    mutable std::mutex mutex_;
    std::deque<Message> queue_;     // guarded by mutex_
    bool delivering_ = false;       // guarded by mutex_
    std::thread::id deliverer_;     // guarded by mutex_: the thread that delivers
    bool droppedReported_ = false;  // guarded by mutex_
};

}  // namespace rtsp_access
