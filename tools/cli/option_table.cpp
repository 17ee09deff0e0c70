#include "option_table.h"

#include <cstdio>
#include <cstring>

#include "commands.h"
#include "local_time.h"

namespace cli {
namespace {

constexpr unsigned kDeviceRecords = kRecords | kDownload | kPictures;

const char kExitCodes[] =
    "exit codes:\n"
    "  0 done; 1 usage error; 2 no connection to the device (or the link was given up);\n"
    "  3 the device answered but a request failed (recording, snapshot, query, download);\n"
    "  4 connected but no media arrived\n";

std::string OptionLine(const OptionDef& option) {
    std::string left = "  ";
    if (option.shortName != 0) left += std::string("-") + option.shortName + ", ";
    left += option.name;
    if (option.kind != ValueKind::kFlag) left += std::string(" ") + option.value;
    if (left.size() < 24)
        left.resize(24, ' ');
    else
        left += "  ";
    return left + option.help + "\n";
}

std::string OptionLines(unsigned bit, bool everyCommand) {
    std::string text;
    for (const OptionDef* o = kOptions; o->name != nullptr; ++o) {
        const bool common = o->commands == kEveryCommand;
        if (common == everyCommand && (common || (o->commands & bit) != 0)) text += OptionLine(*o);
    }
    return text;
}

// Each line of `text` with `prefix` before it.
std::string Indented(const char* text, const std::string& prefix) {
    std::string out;
    const char* line = text;
    while (*line != '\0') {
        const char* end = std::strchr(line, '\n');
        const size_t n = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        out += prefix + std::string(line, n) + "\n";
        line += n + (end != nullptr ? 1 : 0);
    }
    return out;
}

}  // namespace

// clang-format off
const OptionDef kOptions[] = {
    {"--user", 0, ValueKind::kText, kEveryCommand, "U", "user name (admin)"},
    {"--password", 0, ValueKind::kText, kEveryCommand, "P", "password (none)"},
    {"--wait", 0, ValueKind::kNumber, kEveryCommand, "SECONDS", "answer time-out (5)"},
    {"--budget", 0, ValueKind::kNumber, kEveryCommand, "N",
     "reconnection attempts before giving up, -1 unlimited (3)"},
    {"--pause", 0, ValueKind::kNumber, kEveryCommand, "SECONDS",
     "pause between attempts, plus 3 s (10)"},
    {"--verbose", 0, ValueKind::kFlag, kEveryCommand, "",
     "the library's diagnostics and the URL asked for, on stderr"},
    {"--trace", 0, ValueKind::kFlag, kEveryCommand, "", "also the per-packet diagnostics"},
    {"--help", 'h', ValueKind::kFlag, kEveryCommand, "", "this help (of a command: its own)"},
    {"--version", 'V', ValueKind::kFlag, kEveryCommand, "", "the library's version"},
    {"--tcp", 0, ValueKind::kFlag, kLive, "", "RTP inside the RTSP connection (the default)"},
    {"--udp", 0, ValueKind::kFlag, kLive, "", "RTP over UDP"},
    {"--http-port", 0, ValueKind::kNumber, kLive, "N",
     "HTTP port of the device (80; with a URL: none unless given)"},
    {"--http-tunnel", 0, ValueKind::kFlag, kLive, "", "with a URL: RTSP over HTTP"},
    {"--tls-fingerprint", 0, ValueKind::kText, kLive, "SHA256",
     "rtsps://: accept the certificate with this fingerprint instead of the trust store"},
    {"--window", 0, ValueKind::kFlag, kLive, "", "show the video in a window"},
    {"--record", 0, ValueKind::kText, kLive, "FILE", "record to FILE (.mp4, .ts, .h264, .h265, .es)"},
    {"--snapshot", 0, ValueKind::kText, kLive, "FILE", "one snapshot to FILE (.jpg, .png, .bmp)"},
    {"--seconds", 0, ValueKind::kNumber, kLive | kTalk, "N",
     "run N seconds, 0 until interrupted (live 10, talk 0)"},
    {"--channel", 0, ValueKind::kNumber, kDeviceRecords, "C", "channel, from 0 (0; pictures: all)"},
    {"--from", 0, ValueKind::kText, kDeviceRecords | kFaces, "TIME", "start of the time range"},
    {"--to", 0, ValueKind::kText, kDeviceRecords | kFaces, "TIME", "end of the time range"},
    {"--type", 0, ValueKind::kNumber, kDeviceRecords, "T", "record or picture type (0: all)"},
    {"--days", 0, ValueKind::kFlag, kRecords, "", "per day whether it holds recordings"},
    {"--flag", 0, ValueKind::kFlag, kRecords, "", "the search's flag argument set to 1"},
    {"--speed", 0, ValueKind::kText, kPlayback, "S", "1/16 1/8 1/4 1/2 1 2 4 8 16 (1)"},
    {"--position", 0, ValueKind::kNumber, kPlayback, "SECONDS", "start this far into the file (0)"},
    {"--save", 0, ValueKind::kText, kPictures, "DIR", "download the pictures into DIR"},
    {"--name", 0, ValueKind::kText, kFaces, "N", "name of a new library or face"},
    {"--library", 0, ValueKind::kNumber, kFaces, "LIB", "search only library number LIB"},
    {nullptr, 0, ValueKind::kFlag, 0, nullptr, nullptr},
};

const CommandDef kCommands[] = {
    {"live", kLive,
     "rtsp://[USER[:PASSWORD]@]HOST[:PORT]/PATH[?QUERY]   (HOST may be [IPv6])\n"
     "rtsps://...   RTSP over TLS (port 322), the certificate verified\n"
     "HOST[:PORT][/STREAM]",
     "Watches a live stream: its messages, and its frame and bit rate (every second on a\n"
     "terminal, every 5 s in a pipe or a file); a window, a recording and a snapshot on\n"
     "request. HOST[:PORT][/STREAM] is a device's stream by number (RTSP port 554 unless\n"
     "given). Ends after --seconds, at once when the link is given up (or, with --budget 0,\n"
     "when the first attempt failed).",
     RunLive, nullptr},
    {"info", kInfo, "HOST[:HTTPPORT]", "Reads the device information page (HTTP port 80 unless given).",
     RunInfo, nullptr},
    {"records", kRecords, "HOST[:PORT] --from TIME --to TIME [--channel C] [--type T] [--days] [--flag]",
     "Lists the device's recordings in a time range, or with --days whether each day holds\n"
     "recordings (command port 5000 unless given).",
     RunRecords, nullptr},
    {"download", kDownload,
     "HOST[:PORT] FILE-NAME OUT.mp4\n"
     "HOST[:PORT] --from TIME --to TIME [--channel C] [--type T] OUT.mp4",
     "Downloads a recording by its name (as records lists it) or by time range, with a\n"
     "progress bar.",
     RunDownload, nullptr},
    {"playback", kPlayback, "HOST[:PORT] FILE-NAME [--speed S] [--position SECONDS]",
     "Plays a recording in a window with a progress line (position, speed, paused). Keys:\n"
     "space pause, . one frame, + and - speed, left and right arrows seek 10 s, q quits.",
     RunPlayback, nullptr},
    {"pictures", kPictures,
     "HOST[:PORT] --from TIME --to TIME [--channel C] [--type T] [--save DIR]",
     "Lists the still pictures the device holds in a time range; --save downloads them as\n"
     "DIR/picture_0000.jpg, picture_0001.jpg, ...",
     RunPictures, nullptr},
    {"faces", kFaces,
     "HOST[:PORT] list [LIB]\n"
     "HOST[:PORT] add LIB --name NAME\n"
     "HOST[:PORT] add LIB FACE PICTURE.jpg [--name NAME]\n"
     "HOST[:PORT] del LIB [FACE]\n"
     "HOST[:PORT] search [--library LIB] [--from TIME --to TIME]\n"
     "HOST[:PORT] save DIR [--library LIB] [--from TIME --to TIME]",
     "The device's face libraries. LIB is a library number (add LIB --name: 0 lets the device\n"
     "pick it); FACE is a face's id text. list: the libraries, or the faces of LIB; add: a new\n"
     "library, or a face picture into LIB; del: a face, or the whole library; search and\n"
     "save: the recorded face pictures, listed or downloaded into DIR.",
     RunFaces, nullptr},
    {"talk", kTalk, "HOST[:PORT] [--seconds N]",
     "Two-way talk: the microphone to the device and its audio to the speaker, until N\n"
     "seconds passed or Ctrl-C. A talk whose connection is lost ends at once (exit 2).",
     RunTalk, nullptr},
    {"view", kView, "DEVICE... [--listen 127.0.0.1:8080]",
     "The devices in a web page, served by the viewer; trelvik view --help gives its options.",
     nullptr, RunView},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};
// clang-format on

const OptionDef* FindOption(const std::string& word) {
    for (const OptionDef* o = kOptions; o->name != nullptr; ++o) {
        if (word == o->name) return o;
        if (o->shortName != 0 && word.size() == 2 && word[0] == '-' && word[1] == o->shortName)
            return o;
    }
    return nullptr;
}

const CommandDef* FindCommand(const std::string& name) {
    for (const CommandDef* c = kCommands; c->name != nullptr; ++c)
        if (name == c->name) return c;
    return nullptr;
}

std::string CommandUsage(const CommandDef& command) {
    // "       trelvik live ..." on every line, the first one starting with "usage:" instead.
    const std::string lines =
        Indented(command.synopsis, std::string("       trelvik ") + command.name + " ");
    return "usage:" + lines.substr(6);
}

int UsageOf(const char* name) {
    const CommandDef* command = FindCommand(name);
    if (command != nullptr)
        std::fprintf(stderr, "%s(trelvik %s --help shows its options)\n",
                     CommandUsage(*command).c_str(), name);
    return kExitUsage;
}

std::string UsageText() {
    std::string text = "usage: trelvik COMMAND TARGET [OPTIONS]\ncommands:\n";
    for (const CommandDef* c = kCommands; c->name != nullptr; ++c)
        text += Indented(c->synopsis, std::string("  ") + c->name + " ");
    text += "trelvik COMMAND --help: what a command does and its options\n";
    text += "options of every command:\n" + OptionLines(0, true);
    text += kTimeForms;
    text += kExitCodes;
    return text;
}

std::string CommandHelp(const CommandDef& command) {
    std::string text = CommandUsage(command);
    text += Indented(command.help, "");
    const std::string own = OptionLines(command.bit, false);
    if (!own.empty()) text += "options:\n" + own;
    text += "options of every command:\n" + OptionLines(command.bit, true);
    if (command.bit & (kDeviceRecords | kFaces)) text += kTimeForms;
    text += kExitCodes;
    return text;
}

}  // namespace cli
