#include "interrupt.h"

#include <atomic>
#include <csignal>

namespace cli {
namespace {

std::atomic<bool> g_interrupted{false};  // lock-free, so safe to set from the handler
void OnSignal(int) { g_interrupted = true; }

}  // namespace

void CatchInterrupt() {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
}

bool Interrupted() { return g_interrupted.load(); }

}  // namespace cli
