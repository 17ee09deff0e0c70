// The reason a playback or download handle ended (NET_GetClientLastError on such a handle),
// kept apart so the live exports need not see the playback headers.
#pragma once

#include <cstdint>

namespace trelvik {

// True when handle is a playback or download handle; *reason is then its LastFailure.
bool PlaybackLastFailure(int32_t handle, int32_t* reason);

}  // namespace trelvik
