// Internal hooks for the player's own tests and benchmarks (they link the library's objects
// statically); nothing here is exported from libmirelo.so.
#pragma once

#include <cstdint>
#include <memory>

#include "player/clock.h"

namespace mirelo {
namespace testing {

// The pace clock of streams opened after this call (the library must be initialised).
void setClock(std::shared_ptr<Clock> clock);
// Pictures presented into the window of the port so far (0 when it is not shown).
uint64_t presentedPictures(int32_t port);

}  // namespace testing
}  // namespace mirelo
