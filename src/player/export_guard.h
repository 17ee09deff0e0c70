// guarded: every Orv_* body runs inside it, so nothing thrown crosses the C boundary. What was
// caught is written once to standard error with the export's name (the player has no log of its
// own; the client library's log also goes to standard error unless the host takes it) and the
// export returns ORV_ERR_FAILED. Any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>

#include "mirelo/mirelo.h"

namespace mirelo {

template <typename Body>
int32_t guarded(const char* name, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mirelo: %s failed: %s\n", name, e.what());
    } catch (...) {
        std::fprintf(stderr, "mirelo: %s failed\n", name);
    }
    return ORV_ERR_FAILED;
}

}  // namespace mirelo
