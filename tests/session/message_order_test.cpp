// A handle's host messages and the gate of its host callbacks: messages from many threads never
// overlap and keep each sender's order, no sender waits while another thread is inside the host,
// a queued message carries its own copy of what its parameter points at, the host calling back
// from inside a message gets its message at once; a gate that is off lets no call in, and a wait
// returns once the calls on other threads have returned (never waiting for the caller's own).
#include "session/message_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "session/callback_scope.h"
#include "session/host_callbacks.h"
#include "support/wait_until.h"

namespace {

using rtsp_access::CallbackScope;
using rtsp_access::HostCall;
using rtsp_access::HostCallbackTarget;
using rtsp_access::MessageOrder;
using trelvik_test::WaitUntil;

// What the host saw, and how many deliveries ran at the same time.
struct Seen {
    std::mutex mutex;
    std::vector<std::pair<int32_t, intptr_t>> messages;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};

    void Enter() {
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    }
    void Leave() { inside.fetch_sub(1); }
    void Add(int32_t code, intptr_t parameter) {
        std::lock_guard<std::mutex> guard(mutex);
        messages.emplace_back(code, parameter);
    }
    size_t Size() {
        std::lock_guard<std::mutex> guard(mutex);
        return messages.size();
    }
};

TEST(MessageOrder, MessagesOfManyThreadsNeverOverlapAndKeepEachSendersOrder) {
    Seen seen;
    MessageOrder order([&](int32_t code, intptr_t parameter) {
        seen.Enter();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        seen.Add(code, parameter);
        seen.Leave();
    });
    constexpr int kThreads = 4;
    constexpr int kEach = 60;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&order, t] {
            for (int i = 0; i < kEach; ++i) order.Post(t, i);
        });
    for (std::thread& sender : senders) sender.join();
    ASSERT_TRUE(WaitUntil([&] { return seen.Size() == kThreads * kEach; }, 5000));
    EXPECT_EQ(seen.overlaps.load(), 0);
    std::vector<intptr_t> next(kThreads, 0);
    for (const auto& [code, parameter] : seen.messages) {
        EXPECT_EQ(parameter, next[static_cast<size_t>(code)]) << "sender " << code;
        next[static_cast<size_t>(code)] = parameter + 1;
    }
}

// The host is held inside one message; a message of another thread is queued (its sender
// returns at once, although the host has not returned) with copies of its text and value, and
// delivered right after on the delivering thread.
TEST(MessageOrder, SenderNeverWaitsForTheHostAndQueuedParametersAreCopies) {
    std::atomic<bool> release{false};
    std::atomic<bool> firstInside{false};
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<int32_t> values;
    std::vector<std::thread::id> threads;
    MessageOrder order([&](int32_t code, intptr_t parameter) {
        if (code == 1) {
            firstInside.store(true);
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard<std::mutex> guard(mutex);
        threads.push_back(std::this_thread::get_id());
        if (code == 2) texts.emplace_back(reinterpret_cast<const char*>(parameter));
        if (code == 3) values.push_back(*reinterpret_cast<const int32_t*>(parameter));
    });
    std::thread deliverer([&] { order.Post(1, 0); });
    ASSERT_TRUE(WaitUntil([&] { return firstInside.load(); }, 2000));
    {
        char path[32];
        std::strcpy(path, "/tmp/first.jpg");
        int32_t percent = 42;
        order.PostText(2, path);  // returns while the host is still inside message 1
        order.PostValue(3, &percent);
        std::strcpy(path, "overwritten");
        percent = -1;
    }
    EXPECT_FALSE(release.load());
    release.store(true);
    deliverer.join();
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "/tmp/first.jpg");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], 42);
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[1], threads[0]) << "delivered by the thread that was delivering";
    EXPECT_EQ(threads[2], threads[0]);
}

// A host callback that does not return holds at most kMessageQueueLimit messages; the rest are
// dropped (the senders never wait), and what was queued arrives once it returns.
TEST(MessageOrder, QueueBehindAHeldCallbackIsBounded) {
    std::atomic<bool> release{false};
    std::atomic<bool> inside{false};
    std::atomic<size_t> delivered{0};
    MessageOrder order([&](int32_t code, intptr_t) {
        if (code == 0) {
            inside.store(true);
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        delivered.fetch_add(1);
    });
    std::thread held([&] { order.Post(0, 0); });
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }, 2000));
    for (size_t i = 0; i < rtsp_access::kMessageQueueLimit + 10; ++i) order.Post(1, 0);
    release.store(true);
    held.join();
    EXPECT_EQ(delivered.load(), rtsp_access::kMessageQueueLimit + 1);
}

// A message sent from inside a delivery on the same thread (the host calling back into the
// handle) is delivered at once, before the outer delivery returns.
TEST(MessageOrder, MessageSentFromInsideADeliveryArrivesInsideIt) {
    std::vector<int32_t> events;
    MessageOrder* self = nullptr;
    MessageOrder order([&](int32_t code, intptr_t) {
        events.push_back(code);
        if (code == 1) self->Post(2, 0);
        events.push_back(-code);
    });
    self = &order;
    order.Post(1, 0);
    EXPECT_EQ(events, (std::vector<int32_t>{1, 2, -2, -1}));
}

class Target : public HostCallbackTarget {
  public:
    int32_t OwnerHandle() const override { return 31; }
};

TEST(HostCallbackGate, OffLetsNoCallInAndMarksTheThreadOnlyWhileInside) {
    Target target;
    {
        HostCall call(target);
        ASSERT_TRUE(call);
        EXPECT_TRUE(CallbackScope::Inside(31));
    }
    EXPECT_FALSE(CallbackScope::Inside(31));
    target.TurnOffHostCallbacks();
    HostCall late(target);
    EXPECT_FALSE(late);
    EXPECT_FALSE(CallbackScope::Inside(31));
}

// The wait returns only once a call running on another thread has returned, and does not wait
// for a call that the waiting thread is inside itself.
TEST(HostCallbackGate, WaitReturnsOnceCallsOnOtherThreadsReturned) {
    Target target;
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
    std::thread host([&] {
        HostCall call(target);
        inside.store(true);
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        returned.store(true);
    });
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }, 2000));
    std::atomic<bool> waited{false};
    std::thread stopper([&] {
        HostCall own(target);  // a stop from inside a callback of its own
        target.TurnOffHostCallbacks();
        target.WaitForHostCallbacks();
        EXPECT_TRUE(returned.load());
        waited.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waited.load()) << "waited for the other thread's call";
    release.store(true);
    host.join();
    stopper.join();
    EXPECT_TRUE(waited.load());
}

}  // namespace
