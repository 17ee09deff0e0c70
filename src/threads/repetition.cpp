#include "threads/repetition.h"

#include <system_error>

namespace tessel {

CThread_Windows::~CThread_Windows() {
    // The derived class has joined already (see the header); this only covers a thread that was
    // never asked to stop, without calling anything virtual.
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

bool CThread_Windows::CreateThread(bool /*startAtOnce*/, int /*stackSize*/) {
    if (thread_.joinable()) {
        if (running_.load(std::memory_order_acquire)) return false;
        thread_.join();  // a worker that ended itself: reap it before starting a new one
    }
    PrepareRun();
    running_.store(true, std::memory_order_release);
    try {
        thread_ = std::thread([this] {
            RunProc();
            running_.store(false, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        running_.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

unsigned CThread_Windows::DestroyThread() {
    RequestStop();
    Join();
    return 0;
}

void CThread_Windows::Join() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) return;
    thread_.join();
}

CRepetition::~CRepetition() = default;

void CRepetition::Run() {
    while (!ExitRequested()) Repetition();
}

void CRepetition::RunProc() {
    if (Init()) Run();
    ExitRun();
}

}  // namespace tessel
