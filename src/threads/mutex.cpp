#include "threads/mutex.h"

namespace tessel {

bool ReadWriteMutex::LockRead() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !writer_ && writersWaiting_ == 0; });
    ++readers_;
    return true;
}

bool ReadWriteMutex::LockWrite() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++writersWaiting_;
    changed_.wait(lock, [this] { return !writer_ && readers_ == 0; });
    --writersWaiting_;
    writer_ = true;
    return true;
}

void ReadWriteMutex::Unlock() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // While a writer holds the lock no reader can, so the writer flag tells which one this is.
        if (writer_)
            writer_ = false;
        else if (readers_ > 0)
            --readers_;
    }
    changed_.notify_all();
}

}  // namespace tessel
