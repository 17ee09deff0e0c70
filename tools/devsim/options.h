// Command-line options of trelvik-devsim, parsed into a DeviceConfig.
#pragma once

#include <string>
#include <vector>

#include "devsim/device_config.h"

namespace devsim {

// False with a message in *error on a bad option; *help is set by --help.
bool parseOptions(const std::vector<std::string>& args, DeviceConfig* config, bool* help,
                  std::string* error);
std::string usage();

}  // namespace devsim
