#!/usr/bin/env bash
# Demo: starts the device simulator on loopback with the clips of BUILD_DIR/clips, prints how to
# reach it, runs the client against it (device information, then 10 s of live video recorded to
# an MP4 with a snapshot, in a window when DISPLAY is set), shows what it wrote (checked with
# ffprobe when installed), then stops the simulator.
# Usage: tools/demo.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: tools/demo.sh BUILD_DIR}"
sim="$build/bin/trelvik-devsim"
client="$build/bin/trelvik"
out="$build/demo"
clips="$build/clips"
[ -x "$sim" ] || { echo "demo: $sim not built" >&2; exit 1; }
[ -d "$clips" ] || { echo "demo: no clips in $clips" >&2; exit 1; }
[ -x "$client" ] || { echo "demo: $client not built" >&2; exit 1; }

user=admin
password=admin123
# Like a real device, the simulator scrambles its video with a stream key announced in the SDP;
# the client descrambles it. It prints its ports and URLs, then "ready" once every port is bound.
exec 3< <(exec "$sim" --media "$clips" --user "$user" --password "$password" --auth digest 2>&1)
pid=$!
cleanup() {
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
trap cleanup EXIT

info=""
while IFS= read -r -t 20 -u 3 line; do
  [ "$line" = ready ] && break
  info+="$line"$'\n'
done
[ "${line:-}" = ready ] || { echo "demo: simulator did not come up" >&2; printf '%s' "$info" >&2; exit 1; }
rtsp_port=$(sed -n 's/^rtsp-port //p' <<<"$info")
http_port=$(sed -n 's/^http-port //p' <<<"$info")

echo "== device simulator running (pid $pid)"
printf '%s' "$info"
echo "credentials: $user / $password (RTSP Digest, HTTP Basic)"
echo "try:  $client live 127.0.0.1:$rtsp_port/0 --user $user --password $password --http-port $http_port"
echo "      curl -u $user:$password http://127.0.0.1:$http_port/ini.htm"
echo

echo "== trelvik info 127.0.0.1:$http_port"
"$client" info "127.0.0.1:$http_port" --user "$user" --password "$password"
echo

rm -rf "$out"
window=()
if [ -n "${DISPLAY:-}" ]; then window=(--window); fi
echo "== trelvik live 127.0.0.1:$rtsp_port/0 for 10 s ${window[*]:+(in a window)}"
status=0
"$client" live "127.0.0.1:$rtsp_port/0" --user "$user" --password "$password" \
  --http-port "$http_port" --seconds 10 --record "$out/live.mp4" --snapshot "$out/snapshot.jpg" \
  ${window[@]+"${window[@]}"} || status=$?
echo "== client exit code $status"
echo
echo "== written to $out:"
ls -l "$out" 2>/dev/null || true
if command -v ffprobe >/dev/null 2>&1; then
  for f in "$out/live.mp4" "$out/snapshot.jpg"; do
    [ -s "$f" ] || { echo "demo: $f missing" >&2; status=1; continue; }
    printf '== ffprobe %s: ' "$(basename "$f")"
    ffprobe -v error -count_frames \
      -show_entries stream=codec_type,codec_name,width,height,nb_read_frames \
      -show_entries format=duration -of compact=p=0 "$f" | paste -sd' ' -
  done
fi
echo "== stopping the simulator"
exit $status
