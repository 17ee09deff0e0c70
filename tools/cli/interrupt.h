// Ctrl-C and SIGTERM for the commands that run until stopped: the handler only raises a flag
// that the command's loop reads, and the command then stops its handles in order.
#pragma once

namespace cli {

// Installs the handler for SIGINT and SIGTERM.
void CatchInterrupt();
// True once SIGINT or SIGTERM arrived.
bool Interrupted();

}  // namespace cli
