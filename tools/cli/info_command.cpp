// trelvik info HOST[:HTTPPORT]: reads the device information page.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "login.h"
#include "option_table.h"
#include "trelvik/netsdk.h"

namespace cli {

// Asks one device for its information record over HTTP and prints the fields as a table. The port
// of the endpoint is turned into an option before the login is built, and a failed query ends with
// the library's error text.
int RunInfo(const Arguments& args) {
    Endpoint endpoint;
    if (args.positional.size() != 1 || !ParseEndpoint(args.positional[0], &endpoint)) {
        std::fprintf(stderr, "trelvik: info needs one HOST[:HTTPPORT]\n");
        return UsageOf("info");
    }
    Arguments withPort = args;
    // Here the port after HOST is the HTTP port, so it replaces a given --http-port. The change
    // goes into a copy because args is const.
    if (endpoint.port > 0) withPort.options["--http-port"] = std::to_string(endpoint.port);
    DeviceLoginInfo login = MakeLogin(endpoint, withPort, 80);
    DeviceInfoRecord info;
    std::memset(&info, 0, sizeof info);
    if (NET_GetDeviceInfo(&login, &info) != 1) {
        std::fprintf(stderr, "trelvik: no device information from %s:%d: %s\n",
                     endpoint.host.c_str(), login.httpPort, NET_GetErrorText(NET_GetLastError()));
        return kExitNoConnection;
    }
    // The precisions cap how far printf reads, so a field without a terminator ends there.
    std::printf("network address   %.16s\n", info.networkAddress);
    std::printf("MAC address       %.18s\n", info.macAddress);
    std::printf("software version  %.50s\n", info.softwareVersion);
    std::printf("device name       %.50s\n", info.deviceName);
    std::printf("channels          %.16s\n", info.channelCount);
    return kExitOk;
}

}  // namespace cli
