/*
 * Fills a zeroed DeviceLoginInfo with the endpoint's host, port and stream, and takes the
 * remaining settings from the options or their defaults.
 */
#include "login.h"

#include <cstring>

namespace cli {

DeviceLoginInfo MakeLogin(const Endpoint& endpoint, const Arguments& args, int defaultPort) {
    DeviceLoginInfo login;
    std::memset(&login, 0, sizeof login);
    CopyField(login.host, endpoint.host);
    // An endpoint without a port carries -1, which selects the command's default.
    login.port = endpoint.port > 0 ? endpoint.port : defaultPort;
    login.stream = endpoint.stream;
    CopyField(login.user, args.get("--user", "admin"));
    CopyField(login.password, args.get("--password", ""));
    login.window = 0;
    login.transport = args.has("--udp") ? 0 : 1;
    login.httpPort = static_cast<uint16_t>(args.getNumber("--http-port", 80));
    return login;
}

}  // namespace cli
