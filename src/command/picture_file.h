// Writes a downloaded picture to the file the caller named: created or truncated, binary, in one
// piece. No directory is created.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtsp_access {

// True when the file opened and every byte was written and flushed. A file that opened but
// could not be written whole is removed again, so no cut-off picture stays behind under the
// name. A null path writes nothing and gives false.
bool WritePictureFile(const char* path, const uint8_t* data, size_t length);

}  // namespace rtsp_access
