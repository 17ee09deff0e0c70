#!/usr/bin/env bash
# The command-line client against the simulator: device information, a short live run with a
# recording and a snapshot, pictures, face libraries, a short talk, and the exit codes of a
# usage error and an unreachable device.
# Usage: cli_test.sh TRELVIK DEVSIM CLIPS
set -uo pipefail
client="$1"; sim="$2"; clips="$3"
work=$(mktemp -d)
failures=0
check() { # description, then the condition's exit status
  if [ "$2" -eq 0 ]; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

exec 3< <(exec "$sim" --media "$clips" --user admin --password secret9 --auth digest 2>&1)
pid=$!
trap 'kill -TERM $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
info=""
while IFS= read -r -t 20 -u 3 line; do
  [ "$line" = ready ] && break
  info+="$line"$'\n'
done
rtsp_port=$(sed -n 's/^rtsp-port //p' <<<"$info")
command_port=$(sed -n 's/^command-port //p' <<<"$info")
http_port=$(sed -n 's/^http-port //p' <<<"$info")
[ -n "$rtsp_port" ] && [ -n "$http_port" ]; check "simulator started" $?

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
  codec=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 \
    "$work/rec/live.ts" | sed -n '/./{p;q}')
  [ "$codec" = h264 ]; check "ffprobe reads the recording as h264 (got '$codec')" $?
  size=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$work/shot.png")
  [ "$size" = "640,360" ]; check "the snapshot is 640x360 (got '$size')" $?
fi

# Recordings of the command port: a listing in local time, a download by name with its progress
# bar, one by time range, and a playback at 16x that ends by itself.
command_port=$(sed -n 's/^command-port //p' <<<"$info")
now=$(date +%s)
list=$(TZ=UTC0 "$client" records "127.0.0.1:$command_port" --channel 0 --from $((now - 600)) \
  --to $((now - 540))); status=$?
check "records exits 0" $status
name=$(awk 'NR == 2 {print $NF}' <<<"$list")
[[ "$name" =~ ^1_[0-9]+_[0-9]+_[0-9]+$ ]]; check "records lists file names (got '$name')" $?
start=$(date -u -d @"$(cut -d_ -f3 <<<"$name")" +%Y-%m-%dT%H:%M:%S)
awk 'NR == 2 {print $2}' <<<"$list" | grep -qx "$start"; check "records shows local ISO 8601 times" $?
"$client" download "127.0.0.1:$command_port" "$name" "$work/dl/by_name.mp4" 2>"$work/bar"
check "download by name exits 0" $?
grep -q '100%' "$work/bar"; check "the progress bar reaches 100%" $?
"$client" download "127.0.0.1:$command_port" --from $((now - 500)) --to $((now - 490)) \
  "$work/dl/by_time.mp4" 2>/dev/null
check "download by time exits 0" $?
if command -v ffprobe >/dev/null 2>&1; then
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$work/dl/by_name.mp4")
  [ "$frames" -gt 0 ] 2>/dev/null; check "ffprobe reads the download ($frames frames)" $?
fi
if [ -n "${DISPLAY:-}" ]; then
  timeout 20 "$client" playback "127.0.0.1:$command_port" "$name" --speed 16 >/dev/null
  check "playback at 16x ends by itself with 0" $?
fi

"$client" live >/dev/null 2>&1
[ $? -eq 1 ]; check "live without an endpoint exits 1" $?
"$client" frobnicate >/dev/null 2>&1
[ $? -eq 1 ]; check "an unknown command exits 1" $?

# Pictures over the simulator's catalogue (the last two hours), listed and saved.
from=$(date -d '-3 hours' +%Y-%m-%dT%H:%M:%S); to=$(date -d '+1 hour' +%Y-%m-%dT%H:%M:%S)
out=$("$client" pictures "127.0.0.1:$command_port" --from "$from" --to "$to" --save "$work/pics" 2>&1)
status=$?
check "pictures exits 0 (got $status)" $status
grep -q "^30 pictures" <<<"$out"; check "pictures lists the 30 pictures" $?
grep -q "saved 30 of 30 pictures" <<<"$out"; check "pictures reports its progress" $?
[ "$(ls "$work/pics" 2>/dev/null | wc -l)" -eq 30 ]; check "30 picture files were written" $?
out=$("$client" pictures "127.0.0.1:$command_port" --from "$from" --to "$from" 2>&1)
grep -q "^0 pictures" <<<"$out"; check "an empty range lists no pictures" $?
"$client" pictures "127.0.0.1:$command_port" --from yesterday --to "$to" >/dev/null 2>&1
[ $? -eq 1 ]; check "pictures with a bad time exits 1" $?

# Face libraries: list, add a library and a face, list its faces, search and save, delete.
out=$("$client" faces "127.0.0.1:$command_port" list); status=$?
check "faces list exits 0" $status
grep -q "^2 libraries" <<<"$out"; check "faces list shows the two libraries" $?
"$client" faces "127.0.0.1:$command_port" add 40 --name visitors >/dev/null
check "faces add of a library exits 0" $?
printf '\xff\xd8face\xff\xd9' >"$work/face.jpg"
"$client" faces "127.0.0.1:$command_port" add 40 guest1 "$work/face.jpg" >/dev/null
check "faces add of a face exits 0" $?
out=$("$client" faces "127.0.0.1:$command_port" list 40)
grep -q "^guest1 " <<<"$out"; check "faces list LIB shows the new face" $?
"$client" faces "127.0.0.1:$command_port" add 40 --name again >/dev/null 2>&1
[ $? -eq 3 ]; check "adding a library twice exits 3" $?
out=$("$client" faces "127.0.0.1:$command_port" search); status=$?
check "faces search exits 0" $status
grep -q "^20 face pictures" <<<"$out"; check "faces search lists the captures" $?
out=$("$client" faces "127.0.0.1:$command_port" save "$work/faces"); status=$?
check "faces save exits 0 (got $status)" $status
grep -q "^36 files from 20 face pictures" <<<"$out"; check "faces save writes faces and scenes" $?
"$client" faces "127.0.0.1:$command_port" del 40 guest1 >/dev/null; check "faces del of a face" $?
"$client" faces "127.0.0.1:$command_port" del 40 >/dev/null; check "faces del of a library" $?
"$client" faces "127.0.0.1:$command_port" frobnicate >/dev/null 2>&1
[ $? -eq 1 ]; check "faces with an unknown action exits 1" $?

# Talk for a second, the disk driver standing in for microphone and speaker.
head -c 32000 /dev/urandom >"$work/mic.raw"
out=$(SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILEIN="$work/mic.raw" SDL_DISKAUDIOFILE="$work/speaker.raw" \
  "$client" talk "127.0.0.1:$command_port" --seconds 1 2>&1); status=$?
check "talk exits 0 (got $status)" $status
grep -q "^talk ended" <<<"$out"; check "talk runs to its end" $?
[ -s "$work/speaker.raw" ]; check "the device's echo was played" $?

# A port nothing listens on: the start fails at once and no media ever comes.
kill -TERM $pid; wait $pid 2>/dev/null
"$client" live "127.0.0.1:$rtsp_port/0" --seconds 3 --budget 0 --pause 0 >/dev/null 2>&1
[ $? -eq 2 ]; check "live against no device exits 2" $?
"$client" pictures "127.0.0.1:$command_port" --from "$from" --to "$to" >/dev/null 2>&1
[ $? -eq 2 ]; check "pictures against no device exits 2" $?
"$client" talk "127.0.0.1:$command_port" --seconds 1 >/dev/null 2>&1
[ $? -eq 2 ]; check "talk against no device exits 2" $?

echo "$failures failed"
[ $failures -eq 0 ]
