// The device simulator's command port as the command-port tests set it up: one channel, an hour
// of recordings from a day boundary, a 5 s idle time-out. Header only: a target that includes it
// links devsim_command and trelvik_clips (for TRELVIK_CLIP_DIR) itself.
#pragma once

#include <cstdint>

#include "command_port/command_service.h"

namespace trelvik_test {

// 2023-11-14 00:00:00 UTC, a day boundary: the start of the test catalogues.
constexpr uint32_t kCatalogueDay0 = 1699920000;

// 10-second recordings of the 640x360 H.264 clip with A-law audio, back to back for an hour,
// types 2, 5, 46, 47 in turn.
inline devsim::CommandServiceConfig CommandPortConfig() {
    devsim::CommandServiceConfig c;
    c.clipDir = TRELVIK_CLIP_DIR;
    c.clips = {devsim::standardClips()[0]};
    c.catalogueStart = kCatalogueDay0;
    c.catalogueEnd = kCatalogueDay0 + 3600;
    c.channels = 1;
    c.idleTimeoutMs = 5000;
    return c;
}

}  // namespace trelvik_test
