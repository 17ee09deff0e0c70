#!/usr/bin/env bash
# Runs the README's install commands as they stand there: a prefix install, the README's C
# example built with pkg-config against it (no warnings under -Wall -Wextra) and run against the
# simulator, and the installed Python package imported. Only the first two lines of the block,
# the prefix and the stream URL, are this test's own.
# Usage: readme_test.sh SOURCE_DIR BUILD_DIR DEVSIM CLIPS WORKDIR
set -uo pipefail
source_dir="$1"; build="$2"; sim="$3"; clips="$4"; work="$5"
readme="$source_dir/README.md"
# shellcheck source=../support/shell_support.sh
. "$source_dir/tests/support/shell_support.sh"
rm -rf "$work" && mkdir -p "$work/run"
trap 'stop_devsim' EXIT
unset LD_LIBRARY_PATH PYTHONPATH PKG_CONFIG_PATH TRELVIK_LIBRARY

# The indented lines after "<!-- readme-test: NAME -->", up to the first line that is neither
# indented nor empty, without their indent.
block() {
  awk -v marker="<!-- readme-test: $1 -->" '
    $0 == marker { on = 1; next }
    on && /^    / { print substr($0, 5); next }
    on && /^$/ { print; next }
    on { exit }' "$readme"
}
block app.c >"$work/run/app.c"
grep -q "int main" "$work/run/app.c"; check "the README holds the C example" $?
commands=$(block commands)
[[ "$(sed -n 1p <<<"$commands")" == prefix=* ]] && [[ "$(sed -n 2p <<<"$commands")" == rtsp=* ]]
check "the README's commands start with the prefix and the URL" $?

start_devsim "$sim" "$clips"; check "simulator started" $?
url="rtsp://admin:admin123@127.0.0.1:$RTSP_PORT/0"
sed -e "1s|.*|prefix='$work/opt/trelvik'|" -e "2s|.*|rtsp='$url'|" <<<"$commands" >"$work/commands.sh"
ln -s "$build" "$work/run/build"  # the README runs from the source tree, where build/ is
(cd "$work/run" && bash -e "$work/commands.sh") >"$work/out.txt" 2>"$work/err.txt"
status=$?
check "the README's commands run as written (exit $status: $(tail -n 3 "$work/err.txt"))" $status
! grep -q "warning:" "$work/err.txt"; check "the example compiles without warnings" $?
grep -q "^stream [0-9]* is up" "$work/out.txt"; check "the example saw its stream come up" $?
[ -s "$work/run/clips/live.mp4" ]; check "the example recorded clips/live.mp4" $?
[ "$(tail -n 1 "$work/out.txt")" = "$(sed -n 's/^__version__ = "\(.*\)"/\1/p' \
  "$source_dir/python/trelvik/__init__.py")" ]
check "Python imports the installed package through the README's PYTHONPATH" $?
echo "$FAILURES failed"
[ "$FAILURES" -eq 0 ]
