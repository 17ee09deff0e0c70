#include "platform/host_lookup.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace platform {

struct HostLookup::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;  // guarded by mutex, like the two below
    int error = 0;
    std::vector<SocketAddress> addresses;
    WakeEvent ready;  // signalled once when done

    void finish(int e, std::vector<SocketAddress> found) {
        std::lock_guard<std::mutex> guard(mutex);
        error = e;
        addresses = std::move(found);
        done = true;
        ready.Signal();
        changed.notify_all();
    }
};

HostLookup::HostLookup(const std::string& host, uint16_t port, Function function)
    : state_(std::make_shared<State>()) {
    SocketAddress numeric = SocketAddress::FromText(host, port);
    if (!numeric.empty()) {
        state_->finish(0, {numeric});
        return;
    }
    std::shared_ptr<State> state = state_;
    try {
        thread_ = std::thread([state, host, port, function] {
            std::vector<SocketAddress> found;
            const int e = function ? function(host, port, &found) : EADDRNOTAVAIL;
            state->finish(e, std::move(found));
        });
    } catch (const std::system_error&) {
        state_->finish(EAGAIN, {});
    }
}

HostLookup::~HostLookup() {
    if (!thread_.joinable()) return;
    if (done())
        thread_.join();
    else
        thread_.detach();  // the thread owns a reference to the state; it frees it at the end
}

SocketHandle HostLookup::readyHandle() const { return state_->ready.handle(); }

bool HostLookup::done() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->done;
}

bool HostLookup::wait(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (timeoutMs < 0) {
        state_->changed.wait(lock, [this] { return state_->done; });
        return true;
    }
    return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [this] { return state_->done; });
}

int HostLookup::result(std::vector<SocketAddress>* out) const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (!state_->done) return EINPROGRESS;
    if (out != nullptr) *out = state_->addresses;
    return state_->error;
}

}  // namespace platform
