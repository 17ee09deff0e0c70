#!/usr/bin/env bash
# The command-line client against the simulator: device information, a short live run with a
# recording and a snapshot, and the exit codes of a usage error and an unreachable device.
# Usage: cli_test.sh TRELVIK DEVSIM CLIPS
set -uo pipefail
client="$1"; sim="$2"; clips="$3"
work=$(mktemp -d)

# shellcheck source=../support/shell_support.sh
. "$(cd "$(dirname "$0")" && pwd)/../support/shell_support.sh"
trap 'stop_devsim; rm -rf "$work"' EXIT
start_devsim "$sim" "$clips" --user admin --password secret9 --auth digest
check "simulator started" $?
rtsp_port=$RTSP_PORT
http_port=$HTTP_PORT

out=$("$client" info "127.0.0.1:$http_port" --user admin --password secret9); status=$?
check "info exits 0" $status
grep -q "^device name " <<<"$out"; check "info prints the device name" $?
grep -q "^channels          4" <<<"$out"; check "info prints the channel count" $?

"$client" info "127.0.0.1:$http_port" --user admin --password wrong >/dev/null 2>&1
[ $? -eq 2 ]; check "info with a wrong password exits 2" $?

out=$("$client" live "127.0.0.1:$rtsp_port/0" --user admin --password secret9 \
  --http-port "$http_port" --seconds 8 --record "$work/rec/live.ts" --snapshot "$work/shot.png" 2>&1)
status=$?
check "live exits 0 (got $status)" $status
grep -q "MSG_LINK_OK" <<<"$out"; check "live prints MSG_LINK_OK" $?
grep -q "MSG_SNAPSHOT_OK $work/shot.png" <<<"$out"; check "live reports the snapshot" $?
grep -qE "link 0  2[3-7] fps" <<<"$out"; check "live prints the measured frame rate" $?
[ -s "$work/rec/live.ts" ]; check "the recording was written into a new folder" $?
[ -s "$work/shot.png" ]; check "the snapshot was written" $?
if command -v ffprobe >/dev/null 2>&1; then
  codec=$(video_codec "$work/rec/live.ts")
  [ "$codec" = h264 ]; check "ffprobe reads the recording as h264 (got '$codec')" $?
  size=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$work/shot.png")
  [ "$size" = "640,360" ]; check "the snapshot is 640x360 (got '$size')" $?
fi

"$client" live >/dev/null 2>&1
[ $? -eq 1 ]; check "live without an endpoint exits 1" $?
"$client" frobnicate >/dev/null 2>&1
[ $? -eq 1 ]; check "an unknown command exits 1" $?

# A port nothing listens on: the start fails at once and no media ever comes.
stop_devsim
"$client" live "127.0.0.1:$rtsp_port/0" --seconds 3 --budget 0 --pause 0 >/dev/null 2>&1
[ $? -eq 2 ]; check "live against no device exits 2" $?

echo "$FAILURES failed"
[ "$FAILURES" -eq 0 ]
