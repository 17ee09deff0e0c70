// trelvik: a command-line client on the library's public C API only.
#include <cstdio>
#include <string>

#include "commands.h"
#include "options.h"
#include "trelvik/netsdk.h"

namespace {

void NET_CALL PrintLog(int32_t, const char* line, void*) { std::fputs(line, stderr); }

int Usage() {
    std::fprintf(stderr,
                 "trelvik %s\n"
                 "usage: trelvik COMMAND ...\n"
                 "  live HOST:PORT/STREAM [--user U --password P] [--tcp|--udp] [--http-port N]\n"
                 "       [--window] [--record FILE] [--seconds N] [--snapshot FILE]\n"
                 "  info HOST[:HTTPPORT] [--user U --password P]\n"
                 "  records HOST[:PORT] --channel C --from TIME --to TIME [--type T] [--days]\n"
                 "  download HOST[:PORT] FILE-NAME|--from TIME --to TIME OUT.mp4\n"
                 "  playback HOST[:PORT] FILE-NAME [--speed S]\n"
                 "  pictures HOST:PORT --from TIME --to TIME [--channel N] [--save DIR]\n"
                 "  faces HOST:PORT list [LIB] | add LIB --name N | add LIB FACE PICTURE |\n"
                 "       del LIB [FACE] | search | save DIR  [--library LIB --from T --to T]\n"
                 "  talk HOST:PORT [--seconds N]\n"
                 "  TIME: local time, ISO 8601 (2024-03-01T08:30:00)\n"
                 "options for every command: --verbose (library diagnostics), --wait SECONDS,\n"
                 "  --budget N (reconnect attempts, -1 unlimited), --pause SECONDS\n",
                 NET_GetVersion());
    return cli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    cli::Arguments args =
        cli::Parse(argc, argv,
                   {"--user", "--password", "--http-port", "--record", "--seconds", "--snapshot",
                    "--wait", "--budget", "--pause", "--channel", "--from", "--to", "--type",
                    "--speed", "--position", "--save", "--name", "--library"});
    if (args.has("--verbose")) NET_SetLogCallback(PrintLog, NET_LOG_DEBUG, nullptr);
    if (args.has("--wait") || args.has("--budget") || args.has("--pause")) {
        NET_SetWaitTime(static_cast<int32_t>(args.getNumber("--wait", 5)),
                        static_cast<int32_t>(args.getNumber("--budget", 3)),
                        static_cast<int32_t>(args.getNumber("--pause", 10)));
    }
    if (args.command == "live") return cli::RunLive(args);
    if (args.command == "info") return cli::RunInfo(args);
    if (args.command == "records") return cli::RunRecords(args);
    if (args.command == "download") return cli::RunDownload(args);
    if (args.command == "playback") return cli::RunPlayback(args);
    if (args.command == "pictures") return cli::RunPictures(args);
    if (args.command == "faces") return cli::RunFaces(args);
    if (args.command == "talk") return cli::RunTalk(args);
    return Usage();
}
