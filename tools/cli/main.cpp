// trelvik: a command-line client on the library's public C API only.
#include <cstdio>
#include <set>
#include <string>

#include "commands.h"
#include "options.h"
#include "trelvik/netsdk.h"

namespace {

void NET_CALL PrintLog(int32_t, const char* line, void*) { std::fputs(line, stderr); }

const char kUsage[] =
    "usage: trelvik COMMAND TARGET [OPTIONS]\n"
    "commands:\n"
    "  live rtsp://[USER[:PASSWORD]@]HOST[:PORT]/PATH[?QUERY]   (HOST may be [IPv6])\n"
    "  live rtsps://...               RTSP over TLS (port 322), the certificate verified\n"
    "  live HOST[:PORT][/STREAM]     a device's stream by number (HTTP port 80 unless given)\n"
    "       [--user U] [--password P] [--tcp|--udp] [--http-port N] [--window]\n"
    "       [--http-tunnel] (a URL: RTSP over HTTP)  [--tls-fingerprint SHA256] (rtsps://:\n"
    "       accept the certificate with this fingerprint instead of the trust store)\n"
    "       [--record FILE(.mp4|.ts|.h264)] [--snapshot FILE(.jpg|.png|.bmp)] [--seconds N]\n"
    "       a URL start makes no HTTP query unless --http-port is given; --seconds 0 runs\n"
    "       until interrupted\n"
    "  info HOST[:HTTPPORT] [--user U] [--password P]\n"
    "  records HOST[:PORT] --channel C --from TIME --to TIME [--type T] [--days] [--flag]\n"
    "  download HOST[:PORT] FILE-NAME|--from TIME --to TIME OUT.mp4 [--channel C] [--type T]\n"
    "  playback HOST[:PORT] FILE-NAME [--speed S] [--position P]\n"
    "  pictures HOST:PORT --from TIME --to TIME [--channel N] [--type T] [--save DIR]\n"
    "  faces HOST:PORT list [LIB] | add LIB --name N | add LIB FACE PICTURE |\n"
    "       del LIB [FACE] | search | save DIR  [--library LIB --from T --to T]\n"
    "  talk HOST:PORT [--seconds N]\n"
    "  view DEVICE... [--listen 127.0.0.1:8080]  the devices in a web page (trelvik view --help)\n"
    "  TIME: local time, ISO 8601 (2024-03-01T08:30:00); the record, picture, face and talk\n"
    "  commands take --user and --password too\n"
    "options of every command:\n"
    "  --wait SECONDS   answer time-out (default 5)\n"
    "  --budget N       reconnection attempts before giving up, -1 unlimited (default 3)\n"
    "  --pause SECONDS  pause between attempts, plus 3 s (default 10)\n"
    "  --verbose        the library's diagnostics and the URL asked for, on stderr\n"
    "  --trace          also the per-packet diagnostics\n"
    "  --help, --version\n"
    "exit codes:\n"
    "  0 done; 1 usage error; 2 no connection to the device (or the link was given up);\n"
    "  3 the device answered but a request failed (recording, snapshot, query);\n"
    "  4 connected but no media arrived\n";

const cli::OptionSpec kSpec = {
    {"--user", "--password", "--http-port", "--record", "--seconds", "--snapshot", "--wait",
     "--budget", "--pause", "--channel", "--from", "--to", "--type", "--speed", "--position",
     "--save", "--name", "--library", "--tls-fingerprint"},
    {"--http-port", "--seconds", "--wait", "--budget", "--pause", "--channel", "--type",
     "--position"},
    {"--verbose", "--trace", "--window", "--tcp", "--udp", "--help", "--version", "--days",
     "--flag", "--http-tunnel"}};

const std::set<std::string> kCommon = {"--wait",  "--budget", "--pause",  "--verbose",
                                       "--trace", "--help",   "--version"};
const std::set<std::string> kLive = {"--user",    "--password",    "--http-port",      "--record",
                                     "--seconds", "--snapshot",    "--window",         "--tcp",
                                     "--udp",     "--http-tunnel", "--tls-fingerprint"};
const std::set<std::string> kInfo = {"--user", "--password"};
const std::set<std::string> kRecords = {"--user", "--password", "--channel", "--from",
                                        "--to",   "--type",     "--days",    "--flag"};
const std::set<std::string> kDownload = {"--user", "--password", "--channel",
                                         "--from", "--to",       "--type"};
const std::set<std::string> kPlayback = {"--user", "--password", "--speed", "--position"};
const std::set<std::string> kPictures = {"--user", "--password", "--channel", "--from",
                                         "--to",   "--type",     "--save"};
const std::set<std::string> kFaces = {"--user", "--password", "--library",
                                      "--name", "--from",     "--to"};
const std::set<std::string> kTalk = {"--user", "--password", "--seconds"};

// The options of a command besides the common ones; null for an unknown command.
const std::set<std::string>* OptionsOf(const std::string& command) {
    if (command == "live") return &kLive;
    if (command == "info") return &kInfo;
    if (command == "records") return &kRecords;
    if (command == "download") return &kDownload;
    if (command == "playback") return &kPlayback;
    if (command == "pictures") return &kPictures;
    if (command == "faces") return &kFaces;
    if (command == "talk") return &kTalk;
    return nullptr;
}

int UsageError(const std::string& why) {
    std::fprintf(stderr, "trelvik: %s (see trelvik --help)\n", why.c_str());
    return cli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // `view` hands its own arguments to the viewer's server.
    if (argc > 1 && std::string(argv[1]) == "view") return cli::RunView(argc - 2, argv + 2);
    cli::Arguments args;
    std::string error;
    if (!cli::Parse(argc, argv, kSpec, &args, &error)) return UsageError(error);
    if (args.has("--version")) {
        std::printf("trelvik %s\n", NET_GetVersion());
        return cli::kExitOk;
    }
    if (args.has("--help")) {
        std::fputs(kUsage, stdout);
        return cli::kExitOk;
    }
    if (args.command.empty()) return UsageError("no command");
    const std::set<std::string>* own = OptionsOf(args.command);
    if (own == nullptr) return UsageError("unknown command " + args.command);
    for (const auto& option : args.options) {
        if (kCommon.count(option.first) == 0 && own->count(option.first) == 0)
            return UsageError(option.first + " is not an option of " + args.command);
    }
    const long httpPort = args.getNumber("--http-port", 0);
    if (httpPort < 0 || httpPort > 65535) return UsageError("--http-port must be 0..65535");
    if (args.has("--tcp") && args.has("--udp")) return UsageError("--tcp and --udp together");

    if (args.has("--trace"))
        NET_SetLogCallback(PrintLog, NET_LOG_DEBUG, nullptr);
    else if (args.has("--verbose"))
        NET_SetLogCallback(PrintLog, NET_LOG_INFO, nullptr);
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
    return cli::RunTalk(args);
}
