// HandleTable: maps the 32-bit handles the host holds to the library's handle objects. Values
// count up from 1 and are never reused within a process (2^31 - 2 of them, the same rule as the
// player library's table), so a stale or forged handle finds nothing: 0, -1 and negative values
// never name an object. A lookup returns a copy
// of the shared pointer, so an object stays alive while an export uses it even when another
// thread removes it meanwhile; it is destroyed when the last user lets it go.
//
// One table for the process (Handles()); every member is guarded by one mutex, held only for the
// map operation itself, never while an object's code runs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "session/access_imp.h"

namespace trelvik {

class HandleTable {
  public:
    // `first` is the first handle handed out (tests start near the end of the range).
    explicit HandleTable(int32_t first = 1) : next_(first < 1 ? 1 : first) {}

    // Registers the object and returns its new handle (also stored in the object); -1 when the
    // handle space is used up.
    int32_t Add(std::shared_ptr<rtsp_access::AccessImp> object);

    // The object of a handle, or null for 0, -1, a removed or never issued handle.
    std::shared_ptr<rtsp_access::AccessImp> Find(int32_t handle) const;

    // The object of a handle when it is of kind T, else null.
    template <class T>
    std::shared_ptr<T> FindAs(int32_t handle) const {
        return std::dynamic_pointer_cast<T>(Find(handle));
    }

    // Takes the object out of the table and hands it to the caller, who stops it; null when the
    // handle names nothing. After this no export finds the handle again.
    std::shared_ptr<rtsp_access::AccessImp> Remove(int32_t handle);

    size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<int32_t, std::shared_ptr<rtsp_access::AccessImp>> objects_;  // mutex_
    int32_t next_;                                                                  // mutex_
};

HandleTable& Handles();

}  // namespace trelvik
