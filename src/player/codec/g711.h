// G.711 A-law and mu-law sample conversion (ITU-T G.711), used by microphone capture and tests.
#pragma once

#include <cstdint>

namespace mirelo {

uint8_t linearToAlaw(int16_t sample);
int16_t alawToLinear(uint8_t code);
int16_t mulawToLinear(uint8_t code);

}  // namespace mirelo
