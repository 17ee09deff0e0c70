#!/usr/bin/env bash
# Checks an installed tree as a host sees it: every file in place, the libraries and programs
# find each other without LD_LIBRARY_PATH, and a small host program builds and runs through
# pkg-config and through find_package(trelvik 0.1 REQUIRED).
# Usage: consumer_check.sh PREFIX WORKDIR
set -euo pipefail
prefix=$(cd "${1:?usage: consumer_check.sh PREFIX WORKDIR}" && pwd)
work="${2:?usage: consumer_check.sh PREFIX WORKDIR}"
src="$(cd "$(dirname "$0")" && pwd)/consumer"
fail() { echo "consumer check: $*" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work"
unset LD_LIBRARY_PATH

lib=$(dirname "$(find "$prefix" -name 'libtrelvik.so' | head -n 1)")
[ -n "$lib" ] && [ "$lib" != . ] || fail "no libtrelvik.so under $prefix"
for f in include/trelvik/netsdk.h include/mirelo/mirelo.h bin/trelvik bin/trelvik-devsim; do
  [ -s "$prefix/$f" ] || fail "missing $f"
done
for f in libtrelvik.so.0 libmirelo.so libmirelo.so.0 pkgconfig/trelvik.pc \
  cmake/trelvik/trelvikConfig.cmake cmake/trelvik/trelvikConfigVersion.cmake; do
  [ -e "$lib/$f" ] || fail "missing ${lib#"$prefix"/}/$f"
done

# RUNPATH: the client library finds the player beside it, the CLI finds both from bin/.
runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
[ "$(runpath "$lib/libtrelvik.so.0")" = '$ORIGIN' ] || fail "libtrelvik RUNPATH: $(runpath "$lib/libtrelvik.so.0")"
ldd "$prefix/bin/trelvik" >"$work/ldd.txt"
for l in libtrelvik.so.0 libmirelo.so.0; do
  found=$(sed -n "s/^[[:space:]]*$l => \([^ ]*\) .*/\1/p" "$work/ldd.txt")
  [ -n "$found" ] && [ "$(cd "$(dirname "$found")" && pwd)" = "$lib" ] ||
    fail "bin/trelvik loads $l from '${found:-nowhere}', not from $lib"
done
version=$("$prefix/bin/trelvik" --version)
"$prefix/bin/trelvik" --help >"$work/help.txt" || fail "trelvik --help failed"
"$prefix/bin/trelvik-devsim" --help >/dev/null 2>&1 || fail "trelvik-devsim --help failed"
[ "$("$prefix/bin/trelvik-devsim" --version)" = "trelvik-devsim ${version##* }" ] ||
  fail "trelvik-devsim --version: $("$prefix/bin/trelvik-devsim" --version)"
# Installed without clips, the simulator fails to start with a line that says what to give.
status=0
"$prefix/bin/trelvik-devsim" >"$work/devsim.txt" 2>&1 || status=$?
[ $status -eq 1 ] && grep -q -- "--media DIR" "$work/devsim.txt" && ! grep -q "^ready" "$work/devsim.txt" ||
  fail "trelvik-devsim without clips: exit $status, $(cat "$work/devsim.txt")"

# pkg-config, seeing only this tree: the paths it gives lie inside the (possibly moved) prefix.
export PKG_CONFIG_LIBDIR="$lib/pkgconfig"
[ "$(cd "$(pkg-config --variable=prefix trelvik)" && pwd)" = "$prefix" ] || fail "pkg-config prefix $(pkg-config --variable=prefix trelvik)"
[ "$(pkg-config --modversion trelvik)" = "${version##* }" ] || fail "pkg-config version $(pkg-config --modversion trelvik), CLI says $version"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Wpedantic -Werror -o "$work/pc-consumer" "$src/consumer.c" \
  $(pkg-config --cflags --libs trelvik) -Wl,-rpath,"$(pkg-config --variable=libdir trelvik)"
"$work/pc-consumer" || fail "the pkg-config consumer failed"

# CMake: the package is found by its prefix, and a version it cannot satisfy is refused.
cmake -S "$src" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 ||
  fail "find_package(trelvik 0.1) failed: $(cat "$work/cmake.log")"
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || fail "consumer build failed: $(cat "$work/cmake.log")"
"$work/cmake/consumer" || fail "the CMake consumer failed"
# The example hosts build unchanged against the installed package.
examples="$(cd "$(dirname "$0")/../../examples" && pwd)"
cmake -S "$examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" >"$work/examples.log" 2>&1 &&
  cmake --build "$work/examples" >>"$work/examples.log" 2>&1 ||
  fail "the examples do not build against $prefix: $(cat "$work/examples.log")"
status=0
"$work/examples/example_c_host" >/dev/null 2>&1 || status=$?
[ $status -eq 1 ] || fail "the installed C example does not run (usage exit 1 expected)"
if cmake -S "$src" -B "$work/cmake-new" -DCMAKE_PREFIX_PATH="$prefix" -DTRELVIK_WANT=1.0 \
  >"$work/cmake-new.log" 2>&1; then
  fail "find_package(trelvik 1.0) accepted version ${version##* }"
fi
echo "consumer check passed: $version in $prefix"
