#include "rtsp/event_loop.h"

#include <condition_variable>

#include "platform/clock.h"

namespace rtsp {

namespace {
// Ready sockets taken from one wait; more wait for the next round.
constexpr size_t kReadyPerRound = 256;
// The loop the calling thread serves (EventLoop::ServeScope), if any.
thread_local const EventLoop* t_served = nullptr;
}  // namespace

EventLoop::EventLoop() : ready_(kReadyPerRound) {
    if (wake_.valid() && poller_.valid()) poller_.watch(wake_.handle(), false);
}
EventLoop::~EventLoop() = default;

void EventLoop::wake() { wake_.Signal(); }

void EventLoop::post(Handler handler) {
    {
        std::lock_guard<std::mutex> guard(postedMutex_);
        posted_.push_back(std::move(handler));
    }
    wake_.Signal();
}

bool EventLoop::onLoopThread() const { return runner_.load() == std::this_thread::get_id(); }

EventLoop::ServeScope::ServeScope(const EventLoop& loop) : previous_(t_served) { t_served = &loop; }

EventLoop::ServeScope::~ServeScope() { t_served = previous_; }

bool EventLoop::ServingThread() { return t_served != nullptr; }

void EventLoop::call(const Handler& handler) {
    if (onLoopThread()) {
        handler();
        return;
    }
    if (t_served == this) {
        // Between this thread's rounds: unless another thread took the loop over and runs a
        // round now, nobody else uses it, so the handler runs here at once.
        std::unique_lock<std::mutex> own(runMutex_, std::try_to_lock);
        if (own.owns_lock()) {
            const std::thread::id previous = runner_.exchange(std::this_thread::get_id());
            handler();
            runner_.store(previous);
            return;
        }
    }
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    post([&] {
        handler();
        // Notified under the lock: the waiter cannot return (and free these) before it is done.
        std::lock_guard<std::mutex> guard(mutex);
        done = true;
        ran.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    ran.wait(lock, [&] { return done; });
}

void EventLoop::runPosted() {
    {
        std::lock_guard<std::mutex> guard(postedMutex_);
        if (posted_.empty()) return;
        running_.swap(posted_);
    }
    // What these post runs in the next round.
    for (Handler& handler : running_)
        if (handler) handler();
    running_.clear();
}

TimerToken EventLoop::schedule(int64_t delayUs, Handler handler) {
    if (delayUs < 0) delayUs = 0;
    // Rounds up to whole milliseconds: 1 us becomes 1 ms, 1500 us becomes 2, and 0 is due at once.
    uint64_t due = platform::MonotonicMs() + static_cast<uint64_t>((delayUs + 999) / 1000);
    TimerToken token = nextToken_++;
    timers_.emplace(std::make_pair(due, token), std::move(handler));
    timerDue_.emplace(token, due);
    return token;
}

void EventLoop::cancel(TimerToken& token) {
    auto it = timerDue_.find(token);
    if (it != timerDue_.end()) {
        timers_.erase(std::make_pair(it->second, token));
        timerDue_.erase(it);
    }
    token = 0;
}

void EventLoop::watchReadable(platform::SocketHandle socket, Handler onReadable) {
    Watch& watch = watches_[socket];
    watch.onReadable = onReadable ? std::make_shared<Handler>(std::move(onReadable)) : nullptr;
    updatePoller(socket, watch);
}

void EventLoop::watchWritable(platform::SocketHandle socket, Handler onWritable) {
    Watch& watch = watches_[socket];
    watch.onWritable = onWritable ? std::make_shared<Handler>(std::move(onWritable)) : nullptr;
    updatePoller(socket, watch);
}

void EventLoop::updatePoller(platform::SocketHandle socket, const Watch& watch) {
    // A socket the system cannot watch (not a socket, closed) simply never becomes ready.
    poller_.watch(socket, watch.onWritable != nullptr);
}

void EventLoop::unwatch(platform::SocketHandle socket) {
    if (watches_.erase(socket) != 0) poller_.remove(socket);
}

int EventLoop::msUntilNextTimer() const {
    if (timers_.empty()) return -1;
    uint64_t now = platform::MonotonicMs();
    uint64_t due = timers_.begin()->first.first;
    // The cap keeps the cast within int. A timer 90000 ms away gives 60000, and a later round
    // waits out the rest.
    return due <= now ? 0 : static_cast<int>(due - now > 60000 ? 60000 : due - now);
}

void EventLoop::runDueTimers() {
    // Only the timers due now run; one scheduled by a handler for "now" waits for the next round,
    // so a handler that keeps re-scheduling itself cannot starve the sockets.
    uint64_t now = platform::MonotonicMs();
    TimerToken last = nextToken_;
    while (!timers_.empty()) {
        auto it = timers_.begin();
        // A timer added by a handler is due no earlier than `now` and has a higher token, so it
        // sorts after the older due ones and stopping here skips none of them.
        if (it->first.first > now || it->first.second >= last) break;
        // Both map entries go before the call, so the handler may schedule or cancel timers;
        // cancelling its own token finds nothing.
        Handler handler = std::move(it->second);
        timerDue_.erase(it->first.second);
        timers_.erase(it);
        if (handler) handler();
    }
}

void EventLoop::runOnce(int maxWaitMs) {
    std::lock_guard<std::mutex> round(runMutex_);
    const std::thread::id previous = runner_.exchange(std::this_thread::get_id());
    int wait = msUntilNextTimer();
    if (wait < 0 || (maxWaitMs >= 0 && wait > maxWaitMs)) wait = maxWaitMs;
    if (!wake_.valid()) {
        std::lock_guard<std::mutex> guard(postedMutex_);
        if (!posted_.empty()) wait = 0;
    }
    const int count = poller_.wait(ready_.data(), ready_.size(), wait);
    // Handlers may add or remove watches: each is looked up again and held while it runs.
    for (int i = 0; i < count; ++i) {
        const platform::Poller::Event& e = ready_[static_cast<size_t>(i)];
        if (e.socket == wake_.handle()) {
            wake_.Drain();
            continue;
        }
        if (e.writable) {
            auto it = watches_.find(e.socket);
            if (it != watches_.end() && it->second.onWritable) {
                std::shared_ptr<Handler> handler = it->second.onWritable;
                (*handler)();
            }
        }
        if (e.readable) {
            auto it = watches_.find(e.socket);
            if (it != watches_.end() && it->second.onReadable) {
                std::shared_ptr<Handler> handler = it->second.onReadable;
                (*handler)();
            }
        }
    }
    runDueTimers();
    runPosted();
    runner_.store(previous);
}

void EventLoop::run(const std::atomic<char>& watch) {
    while (watch.load(std::memory_order_acquire) == 0) runOnce(-1);
}

}  // namespace rtsp
