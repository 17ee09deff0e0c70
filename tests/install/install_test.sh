#!/usr/bin/env bash
# Installs the build tree into an unusual prefix, moves the installed tree elsewhere (every path
# a host reads must follow it), then runs the consumer check there.
# Usage: install_test.sh BUILD_DIR WORKDIR
set -euo pipefail
build="${1:?usage: install_test.sh BUILD_DIR WORKDIR}"
work="${2:?usage: install_test.sh BUILD_DIR WORKDIR}"
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/opt/trelvik.odd-prefix_1" >"$work/install.log"
mkdir -p "$work/moved/to"
mv "$work/opt/trelvik.odd-prefix_1" "$work/moved/to/here"
"$(dirname "$0")/consumer_check.sh" "$work/moved/to/here" "$work/consumer"
