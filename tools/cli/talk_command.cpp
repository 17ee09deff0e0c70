// trelvik talk HOST:PORT [--seconds N]: two-way talk, the microphone to the device and the
// device's audio to the speaker, until N seconds passed or Ctrl-C. A talk whose connection is
// lost ends at once with the reason and exit code 2.
#include <chrono>
#include <cstdio>
#include <thread>

#include "commands.h"
#include "interrupt.h"
#include "login.h"
#include "option_table.h"
#include "trelvik/netsdk.h"

namespace cli {

int RunTalk(const Arguments& args) {
    Endpoint endpoint;
    if (args.positional.empty() || !ParseEndpoint(args.positional[0], &endpoint)) {
        return UsageOf("talk");
    }
    const long seconds = args.getNumber("--seconds", 0);
    DeviceLoginInfo login = MakeLogin(endpoint, args, kDefaultCommandPort);
    NET_Startup();
    const int32_t handle = NET_TalkGetHandle(&login);
    const int32_t started = NET_ClientStartTalk(handle);
    int status = kExitOk;
    if (started == 0) {
        std::printf("talking to %s:%d%s\n", endpoint.host.c_str(), login.port,
                    seconds > 0 ? "" : " (Ctrl-C ends)");
        std::fflush(stdout);
        CatchInterrupt();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int32_t lost = NET_ERR_NONE;
        while (!Interrupted() && (seconds <= 0 || std::chrono::steady_clock::now() < end)) {
            lost = NET_GetClientLastError(handle);
            if (lost != NET_ERR_NONE) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        lost = NET_GetClientLastError(handle);  // also a loss in the last moments
        if (lost == NET_ERR_NONE) {
            std::printf("talk ended\n");
        } else {
            std::fprintf(stderr, "trelvik: the talk with %s:%d was lost: %s\n",
                         endpoint.host.c_str(), login.port, NET_GetErrorText(lost));
            status = kExitNoConnection;
        }
    } else if (started == -2) {
        std::fprintf(stderr, "trelvik: the device is busy talking to someone else\n");
        status = kExitRequestFailed;
    } else if (started == -1) {
        std::fprintf(stderr, "trelvik: no talk with %s:%d\n", endpoint.host.c_str(), login.port);
        status = kExitNoConnection;
    } else {
        std::fprintf(stderr, "trelvik: the microphone cannot be opened (%d)\n", started);
        status = kExitRequestFailed;
    }
    NET_ClientStopTalk(handle);
    NET_ClientStop(handle);
    NET_Cleanup();
    return status;
}

}  // namespace cli
