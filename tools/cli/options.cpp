#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "local_time.h"
#include "option_table.h"

namespace cli {
namespace {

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

bool Parse(int argc, char** argv, Arguments* out, std::string* error) {
    Arguments args;
    std::vector<const OptionDef*> given;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        const bool isOption = (word.rfind("--", 0) == 0 && word != "--") ||
                              (word.size() == 2 && word[0] == '-' && word[1] != '-');
        if (!isOption) {
            if (args.command.empty())
                args.command = word;
            else
                args.positional.push_back(word);
            continue;
        }
        std::string value;
        const size_t eq = word.find('=');
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) {
            value = word.substr(eq + 1);
            word = word.substr(0, eq);
        }
        const OptionDef* option = FindOption(word);
        if (option == nullptr) {
            *error = "unknown option " + word;
            return false;
        }
        if (option->kind == ValueKind::kFlag) {
            if (inlineValue) {
                *error = word + " takes no value";
                return false;
            }
        } else {
            if (!inlineValue) {
                if (i + 1 >= argc) {
                    *error = word + " needs a value (" + option->value + ")";
                    return false;
                }
                value = argv[++i];
            }
            long number = 0;
            if (option->kind == ValueKind::kNumber && !ToNumber(value, &number)) {
                *error = word + " needs a number, got '" + value + "'";
                return false;
            }
        }
        args.options[option->name] = value;
        given.push_back(option);
    }
    const CommandDef* command = args.command.empty() ? nullptr : FindCommand(args.command);
    if (!args.command.empty() && command == nullptr) {
        *error = "unknown command " + args.command;
        return false;
    }
    for (const OptionDef* option : given) {
        const unsigned bit = command != nullptr ? command->bit : 0u;
        if ((option->commands & bit) == 0 && option->commands != kEveryCommand) {
            *error = std::string(option->name) + " is not an option of " +
                     (command != nullptr ? args.command : std::string("trelvik without a command"));
            return false;
        }
    }
    *out = std::move(args);
    return true;
}

bool TimeOption(const Arguments& args, const std::string& name, bool required, uint32_t* seconds) {
    if (!args.has(name)) {
        if (required)
            std::fprintf(stderr, "trelvik: %s TIME is needed\n%s", name.c_str(), kTimeForms);
        return !required;
    }
    const std::string text = args.get(name);
    if (ParseLocalTime(text, seconds)) return true;
    std::fprintf(stderr, "trelvik: %s '%s' is not a time\n%s", name.c_str(), text.c_str(),
                 kTimeForms);
    return false;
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
