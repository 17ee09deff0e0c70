// trelvik view: starts the viewer's web server (Python, on the trelvik package) with the same
// library this program loaded, and hands it the command's arguments.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "trelvik/netsdk.h"

namespace cli {
namespace {

bool IsDirectory(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string ProgramDirectory() {
    std::vector<char> buffer(4096);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return ".";
    std::string path(buffer.data(), static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/'));
}

// The viewer's folder and the folder of the trelvik package: installed beside this program,
// or in the source tree it was built from.
void FindViewer(std::string* viewer, std::string* package) {
    const std::string bin = ProgramDirectory();
    const std::string installed = bin + "/" + TRELVIK_VIEW_INSTALL_REL;
    if (IsDirectory(installed + "/trelvik_view")) {
        *viewer = installed;
        *package = bin + "/" + TRELVIK_PYTHON_INSTALL_REL;
    } else {
        *viewer = TRELVIK_VIEW_SOURCE_DIR;
        *package = TRELVIK_PYTHON_SOURCE_DIR;
    }
}

}  // namespace

int RunView(int argc, char** argv) {
    std::string viewer, package;
    FindViewer(&viewer, &package);
    if (!IsDirectory(viewer + "/trelvik_view")) {
        std::fprintf(stderr, "trelvik: the viewer is not installed (no %s/trelvik_view)\n",
                     viewer.c_str());
        return kExitUsage;
    }
    Dl_info library;
    if (dladdr(reinterpret_cast<void*>(&NET_GetVersion), &library) != 0 &&
        library.dli_fname != nullptr) {
        setenv("TRELVIK_LIBRARY", library.dli_fname, 1);
    }
    std::string path = viewer + ":" + package;
    if (const char* old = std::getenv("PYTHONPATH")) path += std::string(":") + old;
    setenv("PYTHONPATH", path.c_str(), 1);

    std::vector<char*> command;
    std::string python = TRELVIK_VIEW_PYTHON, module = "-m", name = "trelvik_view";
    command.push_back(python.data());
    command.push_back(module.data());
    command.push_back(name.data());
    for (int i = 0; i < argc; ++i) command.push_back(argv[i]);
    command.push_back(nullptr);
    execv(python.c_str(), command.data());
    std::fprintf(stderr, "trelvik: cannot start %s: %s\n", python.c_str(), std::strerror(errno));
    return kExitUsage;
}

}  // namespace cli
