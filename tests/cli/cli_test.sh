#!/usr/bin/env bash
# The command-line client against the simulator: device information, a short live run with a
# recording and a snapshot, pictures, face libraries, a short talk and one whose device goes away,
# and the exit codes of a usage error and an unreachable device.
# The exit codes of every failure the help names, each against a simulator fault, and the early
# end of a live run whose reason is final.
# Usage: cli_test.sh TRELVIK DEVSIM CLIPS
set -uo pipefail
client="$1"; sim="$2"; clips="$3"
work=$(mktemp -d)

# shellcheck source=../support/shell_support.sh
. "$(cd "$(dirname "$0")" && pwd)/../support/shell_support.sh"
trap 'stop_devsim; rm -rf "$work"' EXIT
# The simulator names its version, and without clips it fails to start, saying so.
[[ "$("$sim" --version)" =~ ^trelvik-devsim\ [0-9]+\.[0-9]+\.[0-9]+$ ]]; check "trelvik-devsim --version" $?
mkdir -p "$work/no-clips"
out=$(timeout 10 "$sim" --media "$work/no-clips" 2>&1); status=$?
[ $status -eq 1 ] && ! grep -q "^ready" <<<"$out" && grep -q "no stream has its clip in $work/no-clips" <<<"$out"
check "a simulator without clips fails to start with a clear line (got $status)" $?

start_devsim "$sim" "$clips" --user admin --password secret9 --auth digest
check "simulator started" $?
rtsp_port=$RTSP_PORT
http_port=$HTTP_PORT
command_port=$(sed -n 's/^command-port //p' <<<"$DEVSIM_INFO")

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
grep -q "MSG_SNAPSHOT_OK: snapshot written: $work/shot.png" <<<"$out"; check "live reports the snapshot" $?
grep -q "recording started: $work/rec/live.ts" <<<"$out"; check "live names the recording message" $?
grep -qE "^link connected  2[3-7] fps" <<<"$out"; check "live prints the measured frame rate" $?
# In a pipe: plain lines every 5 s and one at the end (8 s: two), never a raw message number.
[ "$(grep -c '^link ' <<<"$out")" -eq 2 ] && ! grep -q $'\r' <<<"$out"
check "in a pipe the progress is a plain line every 5 s and at the end" $?
! grep -qE "player message|\([0-9]+, 0x" <<<"$out"; check "no message is shown as a number" $?
[ -s "$work/rec/live.ts" ]; check "the recording was written into a new folder" $?
[ -s "$work/shot.png" ]; check "the snapshot was written" $?
if command -v ffprobe >/dev/null 2>&1; then
  codec=$(video_codec "$work/rec/live.ts")
  [ "$codec" = h264 ]; check "ffprobe reads the recording as h264 (got '$codec')" $?
  size=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$work/shot.png")
  [ "$size" = "640,360" ]; check "the snapshot is 640x360 (got '$size')" $?
fi

# A URL with a query, asked for exactly as given (credentials never shown); no HTTP port given,
# so no HTTP query. --verbose shows the library's lines but none per packet; --trace does.
out=$("$client" live "rtsp://admin:secret9@127.0.0.1:$rtsp_port/1?profile=a" --seconds 3 \
  --verbose 2>&1 >/dev/null); status=$?
check "a URL start exits 0 (got $status)" $status
grep -qx "trelvik: asking for rtsp://127.0.0.1:$rtsp_port/1?profile=a" <<<"$out"
check "--verbose shows the URL without its credentials" $?
! grep -q secret9 <<<"$out"; check "the password is never printed" $?
lines=$(wc -l <<<"$out")
[ "$lines" -lt 40 ]; check "--verbose prints no line per packet ($lines lines in 3 s)" $?
lines=$("$client" live "rtsp://admin:secret9@127.0.0.1:$rtsp_port/1" --seconds 2 --trace 2>&1 \
  >/dev/null | grep -c "rtp size")
[ "$lines" -gt 40 ]; check "--trace prints the per-packet lines ($lines)" $?

# On a terminal the progress line is redrawn in place; in a pipe it is one line per second.
out=$(script -qec "'$client' live rtsp://admin:secret9@127.0.0.1:$rtsp_port/1 --seconds 3" /dev/null)
redraws=$(grep -o $'\rlink connected ' <<<"$out" | wc -l)
progress_lines=$(tr '\r' '\n' <<<"$out" | grep -c '^link ')
[ "$redraws" -ge 2 ] && [ "$(grep -c $'\033\\[K' <<<"$out")" -ge 1 ] && [ "$progress_lines" -ge 2 ] &&
  [ "$(grep -c '^link ' <<<"$out")" -le 1 ]
check "on a terminal the progress redraws one line ($redraws redraws)" $?
grep -q "measuring" <<<"$out" && ! grep -q " 0 fps" <<<"$out"
check "before the first measurement the progress says measuring, not 0 fps" $?

out=$("$client" live "rtsp://admin:wrong@127.0.0.1:$rtsp_port/1" --seconds 2 2>&1 >/dev/null)
[ $? -eq 2 ]; check "a wrong password exits 2" $?
last=$(tail -n 1 <<<"$out")  # taken before the test: a $(...) in check's text would reset $?
[ "$last" = "trelvik: no connection to rtsp://127.0.0.1:$rtsp_port/1: unauthorized: wrong user name or password" ]
check "and the last line says why ($last)" $?

# A wrong password with a budget of 0 is final at the first attempt: the run ends at once, long
# before --seconds and before the reconnect pause would have run out.
out=$(timeout 8 "$client" live "rtsp://admin:wrong@127.0.0.1:$rtsp_port/1" --seconds 30 --budget 0 \
  --pause 10 2>&1 >/dev/null); status=$?
[ $status -eq 2 ] && grep -q "unauthorized" <<<"$out"
check "a 401 with --budget 0 ends the run at once with exit 2 (got $status)" $?

# The same URLs as the library: rtsps:// is taken (the simulator speaks no TLS and never answers
# the handshake: the wait time ends it); a fingerprint that is no SHA-256 is refused before
# anything is sent; the HTTP tunnel to a server without one fails the connection.
out=$("$client" live "rtsps://admin:secret9@127.0.0.1:$rtsp_port/1" --seconds 2 --wait 1 2>&1 >/dev/null)
status=$?; last=$(tail -n 1 <<<"$out")
[ $status -eq 2 ] && [ "$last" = "trelvik: no connection to rtsps://127.0.0.1:$rtsp_port/1: timed out" ]
check "rtsps:// to a plain port exits 2 ($last)" $?
out=$("$client" live "rtsps://127.0.0.1:$rtsp_port/1" --tls-fingerprint 12:34 2>&1 >/dev/null)
status=$?
[ $status -eq 2 ] && grep -q "cannot start.*bad argument" <<<"$out"
check "a short --tls-fingerprint is refused ($out)" $?
out=$("$client" live "rtsp://admin:secret9@127.0.0.1:$rtsp_port/1" --http-tunnel --seconds 2 2>&1 >/dev/null)
status=$?; last=$(tail -n 1 <<<"$out")
[ $status -eq 2 ] && grep -q "^trelvik: no connection to rtsp://127.0.0.1:$rtsp_port/1: " <<<"$last"
check "--http-tunnel to a server without the tunnel exits 2 ($last)" $?

out=$("$client" --help); status=$?
check "--help exits 0" $status
grep -q "^exit codes:" <<<"$out"; check "--help lists the exit codes on stdout" $?
[ "$("$client" -h)" = "$out" ]; check "-h is --help" $?
for option in --position --flag --days --library --save; do
  grep -q -- "$option" <<<"$out"; check "the usage shows $option" $?
done
[ "$("$client" --version)" = "trelvik $(grep -o '[0-9]*\.[0-9]*\.[0-9]*' <<<"$("$client" --version)")" ]
check "--version prints the version" $?
[ "$("$client" -V)" = "$("$client" --version)" ]; check "-V is --version" $?
out=$("$client" 2>&1 >/dev/null); status=$?
[ $status -eq 1 ] && grep -q "^usage: trelvik COMMAND" <<<"$out" && grep -q "^  talk " <<<"$out"
check "a bare trelvik prints the usage on stderr and exits 1" $?
out=$("$client" live --help); status=$?
[ $status -eq 0 ] && grep -q "^usage: trelvik live " <<<"$out" && grep -q -- "--record FILE" <<<"$out" &&
  grep -q -- "--budget N" <<<"$out" && ! grep -q -- "--days" <<<"$out"
check "live --help shows live's options and the common ones, no others" $?
out=$("$client" records --help)
grep -q -- "--flag" <<<"$out" && grep -q "TIME: " <<<"$out" && ! grep -q -- "--record" <<<"$out"
check "records --help shows its options and the time forms" $?
out=$("$client" live "127.0.0.1:$rtsp_port/0" --record "$work/out.avi" 2>&1); status=$?
[ $status -eq 1 ] && grep -q "\.mp4, \.ts, \.h264" <<<"$out" && [ ! -e "$work/out.avi" ]
check "a recording extension that cannot be written fails with the list ($out)" $?
: >"$work/a-file"
out=$("$client" live "rtsp://admin:secret9@127.0.0.1:$rtsp_port/1" --seconds 3 \
  --record "$work/a-file/live.mp4" 2>&1); status=$?
[ $status -eq 3 ] && grep -q "recording could not be written: $work/a-file/live.mp4" <<<"$out"
check "a recording that cannot be written exits 3 and says so (got $status)" $?
for bad in "--frobnicate" "--seconds ten" "--http-port 70000" "--record" "--window=yes"; do
  # shellcheck disable=SC2086
  out=$("$client" live "127.0.0.1:$rtsp_port/0" $bad 2>&1); status=$?
  [ $status -eq 1 ] && [ "$(wc -l <<<"$out")" -eq 1 ] && grep -q -- "${bad%%[ =]*}" <<<"$out"
  check "live $bad: exit 1 with one line naming it ($out)" $?
done
out=$("$client" info "127.0.0.1:$http_port" --record x.mp4 2>&1); status=$?
[ $status -eq 1 ] && grep -q "not an option of info" <<<"$out"; check "an option of another command is refused" $?
out=$("$client" live "127.0.0.1:$rtsp_port/live/main" 2>&1); status=$?
[ $status -eq 1 ] && grep -q "needs an rtsp:// URL" <<<"$out"; check "a path that is not a number needs a URL" $?

# Recordings of the command port: a listing in local time, a download by name with its progress
# bar, one by time range, and a playback at 16x that ends by itself.
command_port=$(sed -n 's/^command-port //p' <<<"$DEVSIM_INFO")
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
! grep -q $'\r' "$work/bar" && [ "$(grep -c '%$' "$work/bar")" -le 11 ]
check "off a terminal the progress bar is a plain line at each tenth" $?
"$client" download "127.0.0.1:$command_port" --from $((now - 500)) --to $((now - 490)) \
  "$work/dl/by_time.mp4" 2>/dev/null
check "download by time exits 0" $?
if command -v ffprobe >/dev/null 2>&1; then
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$work/dl/by_name.mp4")
  [ "$frames" -gt 0 ] 2>/dev/null; check "ffprobe reads the download ($frames frames)" $?
fi
out=$("$client" download "127.0.0.1:$command_port" "$name" "$work/a-file/x.mp4" 2>&1); status=$?
[ $status -eq 3 ] && grep -q "$work/a-file/x.mp4" <<<"$out" && ! grep -q "^downloaded" <<<"$out"
check "a download that cannot be written exits 3 with the reason (got $status)" $?
# A file that cannot be finished (the file size limit, just under the whole download's size,
# fails its last writes, after every frame arrived): exit 3, and the bar never shows 100 %.
size=$(stat -c %s "$work/dl/by_name.mp4")
out=$(bash -c 'trap "" XFSZ; ulimit -f "$1"; shift; exec "$@"' limit $(((size - 3000) / 1024)) \
  "$client" download "127.0.0.1:$command_port" "$name" "$work/dl/cut.mp4" 2>&1); status=$?
[ $status -eq 3 ] && grep -q "download of $work/dl/cut.mp4 ended before its end" <<<"$out" &&
  ! grep -q '100%' <<<"$out" && ! grep -q "^downloaded" <<<"$out"
check "a download whose file cannot be finished exits 3 and never shows 100% (got $status)" $?
out=$("$client" download "127.0.0.1:$command_port" no_such_recording "$work/dl/none.mp4" 2>&1)
[ $? -eq 3 ] && grep -q "sent no recording" <<<"$out"; check "a download of no recording exits 3" $?
# Days past the 32 a range status answers for were not asked.
days=$("$client" records "127.0.0.1:$command_port" --from "$(date -d '-40 days' +%Y-%m-%d)" \
  --to "$(date +%Y-%m-%d)" --days)
[ "$(sed -n 33p <<<"$days" | awk '{print $2}')" = no ] || [ "$(sed -n 33p <<<"$days" | awk '{print $2}')" = yes ]
check "day 32 of a range status is answered" $?
sed -n 34p <<<"$days" | grep -q "not asked"; check "day 33 of a range status was not asked" $?
if [ -n "${DISPLAY:-}" ]; then
  out=$(timeout 20 "$client" playback "127.0.0.1:$command_port" "$name" --speed 16); status=$?
  check "playback at 16x ends by itself with 0" $status
  grep -q "^position [0-9]* s  speed 16" <<<"$out"; check "playback shows its progress line" $?
  out=$(timeout 20 "$client" playback "127.0.0.1:$command_port" no_such_recording 2>&1); status=$?
  [ $status -eq 3 ] && grep -q "no recording named no_such_recording" <<<"$out"
  check "playback of a wrong file name says so and exits 3 (got $status)" $?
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
! grep -q $'\r' <<<"$out"; check "off a terminal the pictures' progress is plain lines" $?
[ "$(ls "$work/pics" 2>/dev/null | wc -l)" -eq 30 ]; check "30 picture files were written" $?
out=$("$client" pictures "127.0.0.1:$command_port" --from "$from" --to "$from" 2>&1)
grep -q "^0 pictures" <<<"$out"; check "an empty range lists no pictures" $?
out=$("$client" pictures "127.0.0.1:$command_port" --from yesterday --to "$to" 2>&1); status=$?
[ $status -eq 1 ] && grep -q -- "--from 'yesterday' is not a time" <<<"$out" && grep -q "+01:00" <<<"$out"
check "pictures with a bad time exits 1 naming the option and the forms" $?
[ "$(ls "$work/pics" | head -n 1)" = picture_0000.jpg ] && [ "$(ls "$work/pics" | tail -n 1)" = picture_0029.jpg ]
check "saved pictures are named so that they sort" $?
# The same range given in UTC (Z) and with an offset finds the same pictures.
utc_from=$(date -u -d "@$(date -d "$from" +%s)" +%Y-%m-%dT%H:%M:%SZ)
off_to=$(TZ=Etc/GMT-1 date -d "@$(date -d "$to" +%s)" +%Y-%m-%dT%H:%M:%S+01:00)
out=$("$client" pictures "127.0.0.1:$command_port" --from "$utc_from" --to "$off_to" 2>&1)
grep -q "^30 pictures" <<<"$out"; check "times with Z and +01:00 offsets are taken ($utc_from, $off_to)" $?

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
# A picture file that cannot be written (a folder in its place) fails the save, naming the
# record and the file, with no line saying it was saved; a capture that has no scene (every
# fifth) is saved whole with its face alone.
while IFS='|' read -r blocked want_status want_line; do
  rm -rf "$work/blocked"; mkdir -p "$work/blocked/$blocked"
  out=$("$client" faces "127.0.0.1:$command_port" save "$work/blocked" 2>&1); status=$?
  [ $status -eq "$want_status" ] && grep -qxF "$want_line" <<<"$out" &&
    { [ "$want_status" -eq 0 ] || { ! grep -q "saved to" <<<"$out" &&
      grep -q "^trelvik: 1 of 20 face pictures were not saved whole" <<<"$out"; }; }
  check "faces save with $blocked in the way exits $want_status (got $status)" $?
done <<EOF
face_0003.jpg|3|trelvik: face picture 3 not saved: $work/blocked/face_0003.jpg could not be written
scene_0007.jpg|3|trelvik: face picture 7 not saved: $work/blocked/scene_0007.jpg could not be written
scene_0004.jpg|0|36 files from 20 face pictures saved to $work/blocked
EOF
"$client" faces "127.0.0.1:$command_port" del 40 guest1 >/dev/null; check "faces del of a face" $?
"$client" faces "127.0.0.1:$command_port" del 40 >/dev/null; check "faces del of a library" $?
"$client" faces "127.0.0.1:$command_port" frobnicate >/dev/null 2>&1
[ $? -eq 1 ]; check "faces with an unknown action exits 1" $?
out=$("$client" faces "127.0.0.1:$command_port" add visitors --name v 2>&1); status=$?
[ $status -eq 1 ] && grep -q "LIB is a library number" <<<"$out"; check "faces add names LIB a library number" $?

# Talk for a second, the disk driver standing in for microphone and speaker.
head -c 32000 /dev/urandom >"$work/mic.raw"
out=$(SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILEIN="$work/mic.raw" SDL_DISKAUDIOFILE="$work/speaker.raw" \
  "$client" talk "127.0.0.1:$command_port" --seconds 1 2>&1); status=$?
check "talk exits 0 (got $status)" $status
grep -q "^talk ended" <<<"$out"; check "talk runs to its end" $?
[ -s "$work/speaker.raw" ]; check "the device's echo was played" $?

# A device that accepts the talk, hears one audio frame and closes the connection: the talk
# ends at once (not after --seconds), exit 2, and the last line says why.
exec 4< <(exec python3 "$(cd "$(dirname "$0")" && pwd)/../support/closing_talk_device.py")
talk_device_pid=$!
read -r -t 10 -u 4 talk_port
out=$(SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILEIN="$work/mic.raw" SDL_DISKAUDIOFILE="$work/speaker2.raw" \
  timeout 20 "$client" talk "127.0.0.1:$talk_port" --seconds 60 2>&1); status=$?
last=$(tail -n 1 <<<"$out")
[ $status -eq 2 ] && ! grep -q "^talk ended" <<<"$out" &&
  [ "$last" = "trelvik: the talk with 127.0.0.1:$talk_port was lost: connection closed by the device" ]
check "a talk whose device closes the connection exits 2 at once and says why (got $status: $last)" $?
wait "$talk_device_pid"
exec 4<&-

# A port nothing listens on (a simulator holds it without listening, so no other program can
# take it meanwhile): the start fails at once and no media ever comes.
stop_devsim
start_devsim "$sim" "$clips" --fault refuse-rtsp; check "a refusing simulator starts" $?
rtsp_port=$RTSP_PORT
# With a budget of 0 the refusal is final: the run ends at once, not after --seconds or the pause.
out=$(timeout 8 "$client" live "127.0.0.1:$rtsp_port/0" --seconds 30 --budget 0 --pause 10 2>&1 >/dev/null)
[ $? -eq 2 ]; check "live against no device exits 2 at once" $?
last=$(tail -n 1 <<<"$out")
[ "$last" = "trelvik: no connection to rtsp://127.0.0.1:$rtsp_port/0: connection refused" ]
check "and the last line says the connection was refused ($last)" $?
"$client" pictures "127.0.0.1:$command_port" --from "$from" --to "$to" >/dev/null 2>&1
[ $? -eq 2 ]; check "pictures against no device exits 2" $?
"$client" talk "127.0.0.1:$command_port" --seconds 1 >/dev/null 2>&1
[ $? -eq 2 ]; check "talk against no device exits 2" $?

# A link that is lost and given up exits 2 at once; a download whose connection is lost exits
# non-zero with the reason.
stop_devsim
start_devsim "$sim" "$clips" --fault close=40 --fault command-close=30
check "a simulator that closes its streams starts" $?
rtsp_port=$RTSP_PORT
command_port=$(sed -n 's/^command-port //p' <<<"$DEVSIM_INFO")
out=$(timeout 15 "$client" live "rtsp://admin:admin123@127.0.0.1:$rtsp_port/1" --seconds 60 --budget 0 \
  --pause 0 2>&1); status=$?
last=$(tail -n 1 <<<"$out")
[ $status -eq 2 ] && grep -q "MSG_LINK_OK: link up" <<<"$out" && grep -q "MSG_LINK_FAILED: link given up" <<<"$out" &&
  [ "$last" = "trelvik: the link to rtsp://127.0.0.1:$rtsp_port/1 was given up: connection closed by the device" ]
check "a link given up exits 2 at once and says why (got $status: $last)" $?
now=$(date +%s)
name=$("$client" records "127.0.0.1:$command_port" --from $((now - 600)) --to $((now - 540)) |
  awk 'NR == 2 {print $NF}')
out=$("$client" download "127.0.0.1:$command_port" "$name" "$work/dl/lost.mp4" 2>&1); status=$?
[ $status -eq 2 ] && grep -q "ended before its end" <<<"$out" && ! grep -q "^downloaded" <<<"$out"
check "a download whose connection is lost exits 2 with the reason (got $status)" $?

echo "$FAILURES failed"
[ "$FAILURES" -eq 0 ]
