/*
 * Turns the command line into Arguments and a target text into an Endpoint. Parse checks option
 * names and numeric values against the OptionSpec, so getNumber can convert the stored text again
 * later without reporting errors. Both parsers rely on ToNumber for strict decimal conversion.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace cli {
namespace {

bool Contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Accepts the text only if all of it is a decimal number that fits a long: "10" passes, "10s" and
// "" do not. *value may be overwritten even when the result is false.
bool ToNumber(const std::string& text, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for a new one.
    errno = 0;
    *value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && end != nullptr && *end == '\0';
}

}  // namespace

std::string Arguments::get(const std::string& name, const std::string& fallback) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

long Arguments::getNumber(const std::string& name, long fallback) const {
    long value = 0;
    auto it = options.find(name);
    // The && order matters: ToNumber fills value before the conditional reads it.
    return it != options.end() && ToNumber(it->second, &value) ? value : fallback;
}

// Collects into a local object and moves it to *out at the end, so a failed parse leaves *out as
// it was.
bool Parse(int argc, char** argv, const OptionSpec& spec, Arguments* out, std::string* error) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // A single dash does not make an option, so "-1" and a lone "--" count as plain words. The
        // first plain word is the command, even after options.
        if (word.rfind("--", 0) != 0 || word == "--") {
            if (args.command.empty())
                args.command = word;
            else
                args.positional.push_back(word);
            continue;
        }
        std::string value;
        // Only the first = separates, so "--password=a=b" keeps "a=b" as the value.
        const size_t eq = word.find('=');
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) {
            value = word.substr(eq + 1);
            word = word.substr(0, eq);
        }
        if (Contains(spec.values, word)) {
            if (!inlineValue) {
                if (i + 1 >= argc) {
                    *error = word + " needs a value";
                    return false;
                }
                // Takes the next word whatever it looks like, and the increment keeps the loop
                // from reading it again as an option.
                value = argv[++i];
            }
            long number = 0;
            if (Contains(spec.numbers, word) && !ToNumber(value, &number)) {
                *error = word + " needs a number, got '" + value + "'";
                return false;
            }
        } else if (Contains(spec.flags, word)) {
            if (inlineValue) {
                *error = word + " takes no value";
                return false;
            }
        } else {
            *error = "unknown option " + word;
            return false;
        }
        // A repeated option replaces the earlier value.
        args.options[word] = value;
    }
    *out = std::move(args);
    return true;
}

// Splits from the right: "cam:8000/2" gives stream 2, then port 8000, then host "cam". The parts
// are stored as they are found, so *out may be partly filled when the result is false.
bool ParseEndpoint(const std::string& text, Endpoint* out) {
    std::string rest = text;
    size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        const std::string stream = rest.substr(slash + 1);
        long value = 0;
        // An empty stream, as in "cam/", counts as stream 0; the upper limit is the largest 32-bit
        // int.
        if (!stream.empty() && (!ToNumber(stream, &value) || value < 0 || value > 2147483647L))
            return false;
        out->stream = static_cast<int>(value);
        rest = rest.substr(0, slash);
    }
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        long port = 0;
        if (!ToNumber(rest.substr(colon + 1), &port) || port <= 0 || port > 65535) return false;
        out->port = static_cast<int>(port);
        rest = rest.substr(0, colon);
    }
    out->host = rest;
    return !out->host.empty();
}

}  // namespace cli
