// Locks of the thread library: a plain mutex for the frame queues and a reader/writer lock for
// the player streams (many readers or one writer), with scoped guards.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tessel {

class ThreadMutex {
  public:
    ThreadMutex() = default;
    virtual ~ThreadMutex() = default;
    ThreadMutex(const ThreadMutex&) = delete;
    ThreadMutex& operator=(const ThreadMutex&) = delete;

    bool Lock() {
        mutex_.lock();
        return true;
    }
    void Unlock() { mutex_.unlock(); }

  private:
    std::mutex mutex_;
};

class ReadWriteMutex {
  public:
    ReadWriteMutex() = default;
    ReadWriteMutex(const ReadWriteMutex&) = delete;
    ReadWriteMutex& operator=(const ReadWriteMutex&) = delete;

    bool LockRead();
    bool LockWrite();
    // Releases whichever of the two this thread holds.
    void Unlock();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int readers_ = 0;         // guarded by mutex_
    bool writer_ = false;     // guarded by mutex_
    int writersWaiting_ = 0;  // guarded by mutex_; new readers wait while a writer waits
};

class MutexGuard {
  public:
    explicit MutexGuard(ThreadMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~MutexGuard() { mutex_.Unlock(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

  private:
    ThreadMutex& mutex_;
};

class ReadGuard {
  public:
    explicit ReadGuard(ReadWriteMutex& mutex) : mutex_(mutex) { mutex_.LockRead(); }
    ~ReadGuard() { mutex_.Unlock(); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

  private:
    ReadWriteMutex& mutex_;
};

class WriteGuard {
  public:
    explicit WriteGuard(ReadWriteMutex& mutex) : mutex_(mutex) { mutex_.LockWrite(); }
    ~WriteGuard() { mutex_.Unlock(); }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

  private:
    ReadWriteMutex& mutex_;
};

}  // namespace tessel
