// WaitUntil: polls a condition until it holds or a time limit passes, for tests that wait on
// another thread's work. It returns as soon as the condition holds.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace trelvik_test {

// Whether condition held within timeoutMs (polled every 5 ms, measured on the steady clock).
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace trelvik_test
