// trelvik-devsim: runs one simulated device until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "devsim/device.h"
#include "devsim/options.h"

// Exit codes: 2 for bad options, 1 when the device cannot start, 0 after help or a normal stop.
int main(int argc, char** argv) {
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
    // Signals are taken by sigwait on this thread only; the service threads inherit the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before the device starts its threads, since a thread inherits the mask of its
    // creator. A signal that arrives during startup stays pending until sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Without this, writing to a socket the client has closed could kill the process instead of
    // returning an error.
    signal(SIGPIPE, SIG_IGN);

    devsim::Device device(config);
    if (!device.start(&error)) {
        std::fprintf(stderr, "trelvik-devsim: %s\n", error.c_str());
        return 1;
    }
    for (const std::string& w : device.warnings()) std::fprintf(stderr, "warning: %s\n", w.c_str());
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
    // Output to a pipe is buffered, so without the flush a program waiting for "ready" might not
    // see it.
    std::fflush(stdout);

    int sig = 0;
    // Blocks here while the service threads do the work.
    sigwait(&signals, &sig);
    std::printf("stopping (signal %d)\n", sig);
    device.stop();
    return 0;
}
