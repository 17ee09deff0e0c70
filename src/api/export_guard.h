// Every export body runs inside GuardedCall: nothing thrown ever crosses the C boundary; what
// was caught is logged and the export's failure value returned.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "platform/debug_output.h"

namespace trelvik {

template <class Result, class Body>
Result GuardedCall(const char* name, Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& e) {
        TRELVIK_LOG_ERROR("%s failed: %s", name, e.what());
    } catch (...) {
        TRELVIK_LOG_ERROR("%s failed", name);
    }
    return failure;
}

template <class Body>
void GuardedVoidCall(const char* name, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& e) {
        TRELVIK_LOG_ERROR("%s failed: %s", name, e.what());
    } catch (...) {
        TRELVIK_LOG_ERROR("%s failed", name);
    }
}

}  // namespace trelvik
