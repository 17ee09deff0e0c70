// Builds the DeviceLoginInfo of a command from its endpoint and options.
#pragma once

#include <string>

#include "options.h"
#include "trelvik/netsdk.h"

namespace cli {

// Copies `text` into a fixed text field, cut to the field's width with a terminating NUL.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(field, n);
    field[n] = '\0';
}

DeviceLoginInfo MakeLogin(const Endpoint& endpoint, const Arguments& args, int defaultPort);

}  // namespace cli
