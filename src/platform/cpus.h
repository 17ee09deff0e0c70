// The number of CPUs this process may run on: its affinity mask (as `taskset` sets it), not the
// machine's count. Pools size themselves by it. Any thread.
#pragma once

#include <cstddef>

namespace platform {

// At least 1.
std::size_t UsableCpus();

}  // namespace platform
