#include "options.h"

#include <algorithm>
#include <cstdlib>

namespace cli {

std::string Arguments::get(const std::string& name, const std::string& fallback) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

long Arguments::getNumber(const std::string& name, long fallback) const {
    auto it = options.find(name);
    if (it == options.end() || it->second.empty()) return fallback;
    char* end = nullptr;
    long value = std::strtol(it->second.c_str(), &end, 10);
    return (end != nullptr && *end == '\0') ? value : fallback;
}

Arguments Parse(int argc, char** argv, const std::vector<std::string>& valueOptions) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word.rfind("--", 0) == 0) {
            std::string value;
            size_t eq = word.find('=');
            if (eq != std::string::npos) {
                value = word.substr(eq + 1);
                word = word.substr(0, eq);
            } else if (std::find(valueOptions.begin(), valueOptions.end(), word) !=
                           valueOptions.end() &&
                       i + 1 < argc) {
                value = argv[++i];
            }
            args.options[word] = value;
        } else if (args.command.empty()) {
            args.command = word;
        } else {
            args.positional.push_back(word);
        }
    }
    return args;
}

bool ParseEndpoint(const std::string& text, Endpoint* out) {
    std::string rest = text;
    if (rest.rfind("rtsp://", 0) == 0) rest = rest.substr(7);
    size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        out->stream = std::atoi(rest.substr(slash + 1).c_str());
        rest = rest.substr(0, slash);
    }
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        out->port = std::atoi(rest.substr(colon + 1).c_str());
        rest = rest.substr(0, colon);
    }
    out->host = rest;
    return !out->host.empty();
}

}  // namespace cli
