// HandleTable: positive 32-bit handles to shared objects. Handles count up from 1 and are never
// reused while the table lives, the same rule as the client library's table: once INT32_MAX - 1
// has been handed out, add and reserve give 0, which never names an object, and the export fails.
// A lookup hands out a copy of the shared pointer, so the object outlives a concurrent removal.
// Any thread; one mutex guards the map and the next handle.
#pragma once

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace mirelo {

template <typename T>
class HandleTable {
  public:
    // `first` is the first handle handed out (tests start near the end of the range).
    explicit HandleTable(int32_t first = 1) : next_(first < 1 ? 1 : first) {}

    // The object's new handle; 0 when the handles are used up (the object is not kept).
    int32_t add(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> lock(mutex_);
        const int32_t handle = take();
        if (handle != 0) objects_.emplace(handle, std::move(object));
        return handle;
    }
    // A handle for an object inserted later (so that it can know its handle first); 0 when the
    // handles are used up.
    int32_t reserve() {
        std::lock_guard<std::mutex> lock(mutex_);
        return take();
    }
    void insert(int32_t handle, std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> lock(mutex_);
        objects_[handle] = std::move(object);
    }
    std::shared_ptr<T> find(int32_t handle) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> remove(int32_t handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }
    std::vector<std::shared_ptr<T>> removeAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::shared_ptr<T>> all;
        for (auto& entry : objects_) all.push_back(std::move(entry.second));
        objects_.clear();
        return all;
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return objects_.size();
    }

  private:
    int32_t take() { return next_ == INT32_MAX ? 0 : next_++; }  // mutex_ held

    mutable std::mutex mutex_;
    std::map<int32_t, std::shared_ptr<T>> objects_;  // mutex_
    int32_t next_;                                   // mutex_
};

}  // namespace mirelo
