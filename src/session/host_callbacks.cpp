#include "session/host_callbacks.h"

#include <algorithm>

namespace rtsp_access {

void HostCallbackTarget::TurnOffHostCallbacks() {
    // Under the mutex: a call that entered before is counted, one that comes after sees off.
    std::lock_guard<std::mutex> guard(mutex_);
    off_.store(true);
}

void HostCallbackTarget::WaitForHostCallbacks() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] {
        return std::all_of(running_.begin(), running_.end(),
                           [self](std::thread::id id) { return id == self; });
    });
}

bool HostCallbackTarget::Enter() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (off_.load()) return false;
    running_.push_back(std::this_thread::get_id());
    return true;
}

void HostCallbackTarget::Leave() {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = std::find(running_.begin(), running_.end(), std::this_thread::get_id());
    if (it != running_.end()) running_.erase(it);
    idle_.notify_all();
}

HostCall::HostCall(HostCallbackTarget& target) : target_(target), entered_(target.Enter()) {
    if (entered_) scope_.emplace(target_.OwnerHandle());
}

HostCall::~HostCall() {
    scope_.reset();
    if (entered_) target_.Leave();
}

}  // namespace rtsp_access
