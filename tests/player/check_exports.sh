#!/usr/bin/env bash
# libmirelo.so exports Orv_* functions only and carries a SONAME with its major version.
set -euo pipefail
lib="${1:?library}"
others=$(nm -D --defined-only "$lib" | awk '$2 ~ /[TtDdBbVvWw]/ {print $3}' \
  | grep -v -E '^(Orv_|_init$|_fini$|_edata$|_end$|__bss_start$)' || true)
if [ -n "$others" ]; then
  echo "exported beyond Orv_*:"; echo "$others"; exit 1
fi
count=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -c '^Orv_')
[ "$count" -ge 34 ] || { echo "only $count Orv_ exports"; exit 1; }
readelf -d "$lib" | grep -q 'SONAME.*libmirelo\.so\.0' || { echo "no SONAME libmirelo.so.0"; exit 1; }
echo "ok: $count Orv_ exports"
