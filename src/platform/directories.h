// Directory creation for files the host names (recordings, snapshots, downloads).
#pragma once

namespace platform {

// Creates every directory along `path` before a file is written there: at each "/" that does
// not follow a ":", the directory named by the text before it is made (mode 0755). Only "/"
// separates directories here, as it does for the file opened at the path afterwards: a "\\" is
// part of a name. Failures, such as an existing directory, are ignored. The last component is
// the file name and is not created. A null or empty path does nothing.
void EnsureDirectories(const char* path);

}  // namespace platform
