#!/usr/bin/env bash
# Lists the C and C++ files that clang-format (with the root .clang-format) would change, and
# fails when there is one. Without arguments it checks src/, include/ and tools/; with arguments,
# the files and folders given. `./run format` formats the same files in place.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
formatter=${CLANG_FORMAT:-clang-format}
command -v "$formatter" >/dev/null || { echo "check_format: $formatter not found" >&2; exit 2; }

[ $# -eq 0 ] && set -- src include tools
unformatted=0
while IFS= read -r -d '' file; do
    if ! "$formatter" --style=file --dry-run -Werror "$file" >/dev/null 2>&1; then
        echo "not formatted: $file"
        unformatted=$((unformatted + 1))
    fi
done < <(find "$@" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$unformatted" -gt 0 ]; then
    echo "check_format: $unformatted file(s) need clang-format (run ./run format)" >&2
    exit 1
fi
