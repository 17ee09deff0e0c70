// HandleTable: positive 32-bit handles to shared objects, never reused while the table lives.
// A lookup hands out a copy of the shared pointer, so the object outlives a concurrent removal.
// Any thread; one mutex guards the map.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace mirelo {

template <typename T>
class HandleTable {
  public:
    int32_t add(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> lock(mutex_);
        do {
            next_ = next_ >= INT32_MAX ? 1 : next_ + 1;
        } while (objects_.count(next_) != 0);
        objects_.emplace(next_, std::move(object));
        return next_;
    }
    // A handle for an object inserted later (so that it can know its handle first).
    int32_t reserve() {
        std::lock_guard<std::mutex> lock(mutex_);
        do {
            next_ = next_ >= INT32_MAX ? 1 : next_ + 1;
        } while (objects_.count(next_) != 0);
        return next_;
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
    mutable std::mutex mutex_;
    std::map<int32_t, std::shared_ptr<T>> objects_;
    int32_t next_ = 0;
};

}  // namespace mirelo
