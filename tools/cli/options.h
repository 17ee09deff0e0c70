// Command-line parsing of the trelvik client: a command word, positional arguments and
// --name value / --name=value / --flag options. Only the options a command knows are taken:
// an unknown option, a missing value or a number that is not one is an error that names it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace cli {

struct OptionSpec {
    std::vector<std::string> values;   // options that take a value
    std::vector<std::string> numbers;  // those of them whose value is a whole number
    std::vector<std::string> flags;    // options without a value
};

struct Arguments {
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;  // "--user" -> "admin"; flags map to ""

    bool has(const std::string& name) const { return options.count(name) != 0; }
    std::string get(const std::string& name, const std::string& fallback = "") const;
    // The option's number (checked by Parse), or fallback when it is absent.
    long getNumber(const std::string& name, long fallback) const;
};

// False with one line in *error ("unknown option --x", "--seconds needs a number, got 'ten'").
bool Parse(int argc, char** argv, const OptionSpec& spec, Arguments* out, std::string* error);

// "host[:port][/stream]" split into its parts; false when host is empty or the stream is not a
// number (such a path needs an rtsp:// URL).
struct Endpoint {
    std::string host;
    int port = -1;
    int stream = 0;
};
bool ParseEndpoint(const std::string& text, Endpoint* out);

}  // namespace cli
