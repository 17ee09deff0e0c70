// The client's one table of commands and options. Parsing (options.cpp), the usage text of
// `trelvik --help`, each command's `trelvik COMMAND --help` and the check that an option belongs
// to its command all read these two tables, so a new option or command is one entry here.
// Read-only after start-up; no state.
#pragma once

#include <string>

#include "options.h"

namespace cli {

// One bit per command; an option lists the commands that take it.
enum CommandBit : unsigned {
    kLive = 1u << 0,
    kInfo = 1u << 1,
    kRecords = 1u << 2,
    kDownload = 1u << 3,
    kPlayback = 1u << 4,
    kPictures = 1u << 5,
    kFaces = 1u << 6,
    kTalk = 1u << 7,
    kView = 1u << 8,
    kEveryCommand = ~0u,  // an option of every command (shown once, under "options of every")
};

enum class ValueKind { kFlag, kText, kNumber };

struct OptionDef {
    const char* name;   // "--user"
    char shortName;     // 'h' for -h, or 0
    ValueKind kind;     // a flag takes no value; a number's value is checked by the parser
    unsigned commands;  // CommandBit mask
    const char* value;  // the value's placeholder in the help ("SECONDS"), "" for a flag
    const char* help;   // one line
};

struct CommandDef {
    const char* name;      // "live"
    unsigned bit;          // its CommandBit
    const char* synopsis;  // the arguments after the command word; lines joined by '\n'
    const char* help;      // what it does, and notes on its arguments; lines joined by '\n'
    int (*run)(const Arguments& args);  // the parsed arguments; or null, and then:
    // The arguments after the command word, unparsed (a command with options of its own).
    int (*runOwn)(int argc, char** argv);
};

// The tables, ended by an entry whose name is null.
extern const OptionDef kOptions[];
extern const CommandDef kCommands[];

// The entry of "--name" or of "-n"; null when there is none.
const OptionDef* FindOption(const std::string& word);
const CommandDef* FindCommand(const std::string& name);

// `trelvik --help`: every command's synopsis, the common options, times and exit codes.
std::string UsageText();
// `trelvik COMMAND --help`: the command's synopsis, what it does, its options and the common
// ones, times and exit codes.
std::string CommandHelp(const CommandDef& command);
// "usage: trelvik COMMAND SYNOPSIS" lines, for a command's argument errors.
std::string CommandUsage(const CommandDef& command);
// Prints CommandUsage of `name` on stderr and returns the usage exit code.
int UsageOf(const char* name);

}  // namespace cli
