// trelvik: a command-line client on the library's public C API only.
#include <cstdio>
#include <string>

#include "commands.h"
#include "options.h"
#include "trelvik/netsdk.h"

namespace {

void NET_CALL PrintLog(int32_t, const char* line, void*) { std::fputs(line, stderr); }

int Usage(FILE* out = stderr) {
    std::fprintf(out,
                 "trelvik %s\n"
                 "usage: trelvik COMMAND ...\n"
                 "  live HOST:PORT/STREAM [--user U --password P] [--tcp|--udp] [--http-port N]\n"
                 "       [--window] [--record FILE] [--seconds N] [--snapshot FILE]\n"
                 "  info HOST[:HTTPPORT] [--user U --password P]\n"
                 "options for every command: --verbose (library diagnostics), --wait SECONDS,\n"
                 "  --budget N (reconnect attempts, -1 unlimited), --pause SECONDS\n",
                 NET_GetVersion());
    return cli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    cli::Arguments args = cli::Parse(argc, argv,
                                     {"--user", "--password", "--http-port", "--record",
                                      "--seconds", "--snapshot", "--wait", "--budget", "--pause"});
    if (args.has("--version")) {
        std::printf("trelvik %s\n", NET_GetVersion());
        return cli::kExitOk;
    }
    if (args.has("--help")) {
        Usage(stdout);
        return cli::kExitOk;
    }
    if (args.has("--verbose")) NET_SetLogCallback(PrintLog, NET_LOG_DEBUG, nullptr);
    if (args.has("--wait") || args.has("--budget") || args.has("--pause")) {
        NET_SetWaitTime(static_cast<int32_t>(args.getNumber("--wait", 5)),
                        static_cast<int32_t>(args.getNumber("--budget", 3)),
                        static_cast<int32_t>(args.getNumber("--pause", 10)));
    }
    if (args.command == "live") return cli::RunLive(args);
    if (args.command == "info") return cli::RunInfo(args);
    return Usage();
}
