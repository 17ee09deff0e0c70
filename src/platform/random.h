// Random bytes from the system's random source (getrandom), for values a peer must not be able
// to guess (the Digest client nonce). Safe from any thread.
#pragma once

#include <cstddef>

namespace platform {

// Fills count bytes; false when the system could not provide them (the bytes are then not
// random and must not be used as such).
bool RandomBytes(void* buffer, size_t count);

}  // namespace platform
