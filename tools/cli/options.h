// Command-line parsing of the trelvik client: a command word, positional arguments and
// --name value / --flag options.
#pragma once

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
    long getNumber(const std::string& name, long fallback) const;
};

// Options that take a value; every other "--x" is a flag.
Arguments Parse(int argc, char** argv, const std::vector<std::string>& valueOptions);

// "host[:port][/stream]" split into its parts; false when host is empty.
struct Endpoint {
    std::string host;
    int port = -1;
    int stream = 0;
};
bool ParseEndpoint(const std::string& text, Endpoint* out);

}  // namespace cli
