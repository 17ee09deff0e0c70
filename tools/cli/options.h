// Command-line parsing of the trelvik client: a command word, positional arguments and
// --name value / --name=value / --flag options (and -h, -V), as the option table
// (option_table.h) lists them. An unknown option, an option of another command, a missing value
// or a number that is not one is an error that names it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cli {

struct Arguments {
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;  // "--user" -> "admin"; flags map to ""

    bool has(const std::string& name) const { return options.count(name) != 0; }
    std::string get(const std::string& name, const std::string& fallback = "") const;
    // The option's number (checked by Parse), or fallback when it is absent.
    long getNumber(const std::string& name, long fallback) const;
};

// False with one line in *error ("unknown option --x", "--seconds needs a number, got 'ten'",
// "--record is not an option of info"). Options are checked against the command once it is
// known; without a command only the options of every command are taken.
bool Parse(int argc, char** argv, Arguments* out, std::string* error);

// A time option (--from, --to) as seconds since 1970. Absent: *seconds is left as it is and
// the result is true unless `required`. On a failure one line on stderr names the option and
// the accepted forms.
bool TimeOption(const Arguments& args, const std::string& name, bool required, uint32_t* seconds);

// "host[:port][/stream]" split into its parts; false when host is empty or the stream is not a
// number (such a path needs an rtsp:// URL).
struct Endpoint {
    std::string host;
    int port = -1;
    int stream = 0;
};
bool ParseEndpoint(const std::string& text, Endpoint* out);

}  // namespace cli
