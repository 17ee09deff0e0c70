// trelvik: a command-line client on the library's public C API only. The commands and options
// come from one table (option_table.h).
#include <cstdio>
#include <string>

#include "commands.h"
#include "option_table.h"
#include "options.h"
#include "trelvik/netsdk.h"

namespace {

// fputs adds no newline, so a line appears exactly as the library passes it.
void NET_CALL PrintLog(int32_t, const char* line, void*) { std::fputs(line, stderr); }

// Returns the exit code so that main can report and leave in one statement.
int UsageError(const std::string& why) {
    std::fprintf(stderr, "trelvik: %s (see trelvik --help)\n", why.c_str());
    return cli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // A command that reads its own arguments (view: the viewer's server) gets them unparsed.
    if (argc > 1) {
        const cli::CommandDef* own = cli::FindCommand(argv[1]);
        if (own != nullptr && own->runOwn != nullptr) return own->runOwn(argc - 2, argv + 2);
    }
    cli::Arguments args;
    std::string error;
    if (!cli::Parse(argc, argv, &args, &error)) return UsageError(error);
    if (args.has("--version")) {
        std::printf("trelvik %s\n", NET_GetVersion());
        return cli::kExitOk;
    }
    const cli::CommandDef* command = cli::FindCommand(args.command);
    if (args.has("--help")) {
        std::fputs((command != nullptr ? cli::CommandHelp(*command) : cli::UsageText()).c_str(),
                   stdout);
        return cli::kExitOk;
    }
    if (command == nullptr) {  // a bare `trelvik`
        std::fputs(cli::UsageText().c_str(), stderr);
        return cli::kExitUsage;
    }
    const long httpPort = args.getNumber("--http-port", 0);
    if (httpPort < 0 || httpPort > 65535) return UsageError("--http-port must be 0..65535");
    if (args.has("--tcp") && args.has("--udp")) return UsageError("--tcp and --udp together");

    if (args.has("--trace"))
        NET_SetLogCallback(PrintLog, NET_LOG_DEBUG, nullptr);
    else if (args.has("--verbose"))
        NET_SetLogCallback(PrintLog, NET_LOG_INFO, nullptr);
    if (args.has("--wait") || args.has("--budget") || args.has("--pause")) {
        NET_SetWaitTime(static_cast<int32_t>(args.getNumber("--wait", cli::kDefaultWait)),
                        static_cast<int32_t>(args.getNumber("--budget", cli::kDefaultBudget)),
                        static_cast<int32_t>(args.getNumber("--pause", cli::kDefaultPause)));
    }
    return command->run(args);
}
