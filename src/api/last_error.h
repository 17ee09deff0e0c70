// The per-thread reason of the last failed export (NET_GetLastError).
#pragma once

#include <cstdint>

namespace trelvik {

void SetLastError(int32_t code);
int32_t LastError();
const char* ErrorText(int32_t code);

}  // namespace trelvik
