#include "rtsp/loop_pool.h"

#include <system_error>

#include "platform/cpus.h"

namespace rtsp {

LoopPool::LoopPool(std::size_t loops) {
    if (loops == 0) loops = platform::UsableCpus();
    for (std::size_t i = 0; i < loops; ++i) slots_.push_back(std::make_unique<Slot>());
}

LoopPool::~LoopPool() {
    std::lock_guard<std::mutex> guard(mutex_);
    joinLocked();
}

LoopPool::Lease LoopPool::acquire() {
    std::lock_guard<std::mutex> guard(mutex_);
    Slot* best = nullptr;
    std::size_t index = 0;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = *slots_[i];
        if (!slot.loop.valid()) continue;
        if (best == nullptr || slot.leases < best->leases) {
            best = &slot;
            index = i;
        }
    }
    if (best == nullptr) return Lease();
    if (!best->thread.joinable()) {
        best->stop.store(0);
        try {
            best->thread = std::thread([best] { best->loop.run(best->stop); });
        } catch (const std::system_error&) {
            return Lease();
        }
    }
    ++best->leases;
    return Lease(this, index);
}

void LoopPool::release(std::size_t index) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (index < slots_.size() && slots_[index]->leases > 0) --slots_[index]->leases;
}

bool LoopPool::join() {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& slot : slots_) {
        if (slot->leases > 0 || slot->loop.onLoopThread()) return false;
    }
    joinLocked();
    return true;
}

void LoopPool::joinLocked() {
    for (const auto& slot : slots_) {
        if (!slot->thread.joinable()) continue;
        slot->stop.store(1);
        slot->loop.wake();
    }
    for (const auto& slot : slots_) {
        if (slot->thread.joinable()) slot->thread.join();
    }
}

std::vector<std::size_t> LoopPool::loads() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::size_t> out;
    for (const auto& slot : slots_) out.push_back(slot->leases);
    return out;
}

std::size_t LoopPool::runningThreads() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::size_t running = 0;
    for (const auto& slot : slots_) running += slot->thread.joinable() ? 1 : 0;
    return running;
}

LoopPool::Lease::Lease(Lease&& other) noexcept : pool_(other.pool_), index_(other.index_) {
    other.pool_ = nullptr;
}

LoopPool::Lease& LoopPool::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        pool_ = other.pool_;
        index_ = other.index_;
        other.pool_ = nullptr;
    }
    return *this;
}

EventLoop& LoopPool::Lease::loop() const { return pool_->slots_[index_]->loop; }

void LoopPool::Lease::release() {
    if (pool_ == nullptr) return;
    pool_->release(index_);
    pool_ = nullptr;
}

LoopPool& EventLoops() {
    static LoopPool pool;
    return pool;
}

}  // namespace rtsp
