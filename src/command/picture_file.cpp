/*
 * Writes one buffer through C stdio, counting a failed close as a failed write.
 */
#include "command/picture_file.h"

#include <cstdio>

namespace rtsp_access {

bool WritePictureFile(const char* path, const uint8_t* data, size_t length) {
    if (path == nullptr || path[0] == '\0') return false;
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    bool ok = length == 0 || std::fwrite(data, 1, length, file) == length;
    // fclose stands left of && so that it runs even after a failed write.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) std::remove(path);
    return ok;
}

}  // namespace rtsp_access
