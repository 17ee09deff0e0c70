#include "platform/directories.h"

#include <sys/stat.h>

#include <string>

namespace platform {

void EnsureDirectories(const char* path) {
    if (path == nullptr) return;
    std::string text(path);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '/') continue;
        if (i > 0 && text[i - 1] == ':') continue;  // as the path's form has it: "x:/" is skipped
        if (i == 0) continue;                       // the root exists
        ::mkdir(text.substr(0, i).c_str(), 0755);
    }
}

}  // namespace platform
