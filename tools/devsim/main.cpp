// trelvik-devsim: runs one simulated device until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devsim/device.h"
#include "devsim/options.h"

namespace {

// The clips folder when --media gives none: bin/../clips of a build tree, or
// share/trelvik/clips beside an installed bin/. Empty when neither holds the first stream's clip.
std::string DefaultMediaDir(const devsim::DeviceConfig& config) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0 || config.streams.empty()) return "";
    std::string bin(self, static_cast<size_t>(n));
    bin = bin.substr(0, bin.rfind('/'));
    for (const char* relative : {"/../clips", "/../share/trelvik/clips"}) {
        const std::string dir = bin + relative;
        if (access((dir + "/" + config.streams.front().videoFile).c_str(), R_OK) == 0) return dir;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
            std::printf("trelvik-devsim %s\n", TRELVIK_DEVSIM_VERSION);
            return 0;
        }
    }
    devsim::DeviceConfig config;
    bool help = false;
    std::string error;
    if (!devsim::parseOptions(std::vector<std::string>(argv + 1, argv + argc), &config, &help,
                              &error)) {
        std::fprintf(stderr, "trelvik-devsim: %s\n%s", error.c_str(), devsim::usage().c_str());
        return 2;
    }
    if (help) {
        std::printf("%s", devsim::usage().c_str());
        return 0;
    }
    if (config.mediaDir.empty()) config.mediaDir = DefaultMediaDir(config);
    if (config.mediaDir.empty()) {
        std::fprintf(stderr,
                     "trelvik-devsim: no clips: give --media DIR, the folder of the clips (a build "
                     "tree makes them in build/clips)\n");
        return 1;
    }
    // Signals are taken by sigwait on this thread only; the service threads inherit the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    devsim::Device device(config);
    if (!device.start(&error)) {
        std::fprintf(stderr, "trelvik-devsim: %s\n", error.c_str());
        return 1;
    }
    for (const std::string& w : device.warnings()) std::fprintf(stderr, "warning: %s\n", w.c_str());
    if (device.streamSelectors().empty()) {
        // Without one clip there is nothing to stream: no "ready" for a device that cannot work.
        std::fprintf(stderr, "trelvik-devsim: no stream has its clip in %s\n",
                     config.mediaDir.c_str());
        device.stop();
        return 1;
    }
    const std::string& host = config.bindHost;
    std::printf("rtsp-port %u\nhttp-port %u\ncommand-port %u\n", device.rtspPort(),
                device.httpPort(), device.commandPort());
    for (int selector : device.streamSelectors()) {
        std::printf("stream %d: rtsp://%s:%u/%d\n", selector, host.c_str(), device.rtspPort(),
                    selector);
    }
    std::printf("device info: http://%s:%u/ini.htm\n", host.c_str(), device.httpPort());
    std::printf("alarm status: http://%s:%u/vb.htm?getalarmstatus\n", host.c_str(),
                device.httpPort());
    std::printf("stream key: %s\n", config.streamKeyEnabled ? "on" : "off");
    std::printf("ready\n");
    std::fflush(stdout);

    int sig = 0;
    sigwait(&signals, &sig);
    std::printf("stopping (signal %d)\n", sig);
    device.stop();
    return 0;
}
