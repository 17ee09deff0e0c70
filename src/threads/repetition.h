// Thread library: a thread object whose worker operation, Repetition, is called over and over
// on its own thread until an exit is asked for. Owners create the thread with CreateThread and
// end it with DestroyThread, which joins: after it returns, nothing of the worker runs, so the
// owner may free what the worker used. A derived class must call DestroyThread in its own
// destructor (the base cannot join once the derived part is gone).
//
// Threads: CreateThread/DestroyThread from the owner's thread; SetExit from any thread,
// including from inside Repetition (the worker then ends after that call returns).
#pragma once

#include <atomic>
#include <thread>

namespace tessel {

class Thread {
  public:
    Thread() = default;
    virtual ~Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
};

class CThread_Windows : public Thread {
  public:
    ~CThread_Windows() override;

    // Starts the thread, which calls RunProc. The arguments are kept for compatibility
    // (always true, 0). False when a thread runs already or could not be started.
    bool CreateThread(bool startAtOnce, int stackSize);

    // Asks the worker to end and waits until it has. Safe when the thread ended itself, when
    // it never started, and when called twice. Called on the worker thread itself it only
    // asks for the end (a thread cannot join itself). Returns 0.
    unsigned DestroyThread();

    bool IsRunning() const { return running_.load(std::memory_order_acquire); }

  protected:
    virtual void RunProc() = 0;
    // Called by CreateThread before the new thread starts: a new thread begins with no exit
    // request left from an earlier one.
    virtual void PrepareRun() {}
    // Asks the worker to stop; the repetition loop overrides it to set its exit flag.
    virtual void RequestStop() {}
    virtual void OnAutoDeleteObj() {}

  private:
    void Join();

    std::thread thread_;
    std::atomic<bool> running_{false};
};

class CRepetition : public CThread_Windows {
  public:
    ~CRepetition() override;

    // No further Repetition call begins once exit is set; the thread then ends.
    void SetExit(bool exit) { exit_.store(exit, std::memory_order_release); }
    bool ExitRequested() const { return exit_.load(std::memory_order_acquire); }

  protected:
    virtual bool Init() { return true; }
    virtual void Run();
    // The worker's own operation; its result is not used.
    virtual int Repetition() = 0;
    virtual void ExitRun() {}
    virtual void Exit() { SetExit(true); }
    void RunProc() override;
    void PrepareRun() override { SetExit(false); }
    void RequestStop() override { Exit(); }

  private:
    std::atomic<bool> exit_{false};
};

}  // namespace tessel
