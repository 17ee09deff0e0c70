#include "api/handle_table.h"

#include <limits>

#include "rtsp/loop_pool.h"
#include "threads/task_pool.h"

namespace trelvik {

int32_t HandleTable::Add(std::shared_ptr<rtsp_access::AccessImp> object) {
    if (!object) return -1;
    std::lock_guard<std::mutex> guard(mutex_);
    // The highest value is refused before next_++ could overflow, so the last handle issued is
    // 2147483646.
    if (next_ == std::numeric_limits<int32_t>::max()) return -1;
    int32_t handle = next_++;
    object->set_handle(handle);
    objects_.emplace(handle, std::move(object));
    return handle;
}

std::shared_ptr<rtsp_access::AccessImp> HandleTable::Find(int32_t handle) const {
    if (handle <= 0) return nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : it->second;
}

std::shared_ptr<rtsp_access::AccessImp> HandleTable::Remove(int32_t handle) {
    if (handle <= 0) return nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end()) return nullptr;
    // Moved out before the erase, so the object's destructor can't run while the mutex is held.
    std::shared_ptr<rtsp_access::AccessImp> object = std::move(it->second);
    objects_.erase(it);
    return object;
}

size_t HandleTable::size() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return objects_.size();
}

HandleTable& Handles() {
    // The loops that the handles' clients run on and the handles' worker pools are made first,
    // so that at exit they are destroyed after the handles that may still use them.
    rtsp::EventLoops();
    tessel::Workers();
    tessel::Queries();
    static HandleTable table;
    return table;
}

}  // namespace trelvik
