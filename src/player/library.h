// Library: everything Orv_Initial sets up and Orv_Free releases: the tables of streams, captures
// and record files, the display thread and the pace clock. One instance lives between the two
// calls; exports reach it through current(), which hands out a shared pointer so that it outlives
// a concurrent Orv_Free.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "player/clock.h"

namespace mirelo {

class Library {
public:
    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Closes every stream, capture and record file and stops the threads.
    void shutdown();

    std::shared_ptr<Clock> clock() const;
    void setClock(std::shared_ptr<Clock> clock);

    static int32_t initialise();
    static int32_t release();
    static std::shared_ptr<Library> current();

private:
    mutable std::mutex mutex_;  // guards clock_
    std::shared_ptr<Clock> clock_;
};

}  // namespace mirelo
