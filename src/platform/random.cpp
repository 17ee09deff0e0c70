/*
 * Fills a buffer with random bytes from the kernel.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace platform {

bool RandomBytes(void* buffer, size_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t filled = 0;
    while (filled < count) {
        // One call may deliver fewer bytes than asked, so the loop continues behind those already
        // filled.
        const ssize_t n = ::getrandom(bytes + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace platform
