#!/usr/bin/env bash
# The example hosts against the simulator: each watches a stream and ends with exit 0; the C
# host's recording and snapshot are written; against a port nobody listens on, each ends with
# exit 2 and the reason's text.
# Usage: examples_test.sh C_HOST CPP_HOST DEVSIM CLIPS
set -uo pipefail
c_host="$1"; cpp_host="$2"; sim="$3"; clips="$4"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../support/shell_support.sh
. "$here/../support/shell_support.sh"
work=$(mktemp -d)
trap 'stop_devsim; rm -rf "$work"' EXIT

start_devsim "$sim" "$clips" --user admin --password 's3cr@t' --auth digest
check "simulator started" $?
url="rtsp://admin:s3cr%40t@127.0.0.1:$RTSP_PORT/0"

# The recording starts at the first frame-rate measurement, six seconds in.
out=$("$c_host" "$url" 9 "$work/rec/live.mp4" "$work/shot.jpg" 2>&1); status=$?
echo "$out"
check "the C host exits 0 (got $status)" $status
grep -q "stream 640x360 at 25 fps, video codec 96" <<<"$out"; check "the C host sees the stream header" $?
grep -qE "^video frames [1-9][0-9]+," <<<"$out"; check "the C host counts frames" $?
[ -s "$work/rec/live.mp4" ]; check "the recording was written" $?
[ -s "$work/shot.jpg" ]; check "the snapshot was written" $?
if command -v ffprobe >/dev/null 2>&1; then
  codec=$(video_codec "$work/rec/live.mp4")
  [ "$codec" = h264 ]; check "ffprobe reads the recording as h264 (got '$codec')" $?
fi

out=$("$cpp_host" "$url" 3 2>&1); status=$?
echo "$out"
check "the C++ host exits 0 (got $status)" $status
grep -qE "^[1-9][0-9]+ video frames of 640x360" <<<"$out"; check "the C++ host counts frames" $?

out=$("$cpp_host" "rtsp://admin:wrong@127.0.0.1:$RTSP_PORT/0" 3 2>&1); status=$?
[ $status -eq 2 ]; check "a wrong password: the C++ host exits 2 (got $status)" $?
grep -q "unauthorized" <<<"$out"; check "and says unauthorized ($out)" $?

# No device: a simulator holds the port without listening, so no other program takes it.
stop_devsim
start_devsim "$sim" "$clips" --fault refuse-rtsp; check "a refusing simulator starts" $?
out=$("$c_host" "rtsp://127.0.0.1:$RTSP_PORT/0" 2 "$work/x.mp4" "$work/x.jpg" 2>&1); status=$?
[ $status -eq 2 ]; check "no device: the C host exits 2 (got $status)" $?
grep -q "connection refused" <<<"$out"; check "and says the connection was refused ($out)" $?
out=$("$c_host" "rtsp://[::1" 2 "$work/x.mp4" "$work/x.jpg" 2>&1); status=$?
[ $status -eq 2 ] && grep -q "bad address" <<<"$out"; check "a broken URL is a bad address ($out)" $?

echo "$FAILURES failed"
[ "$FAILURES" -eq 0 ]
