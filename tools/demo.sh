#!/usr/bin/env bash
# Demo: starts the device simulator on loopback with the clips of BUILD_DIR/clips, prints how to
# reach it, reads two of its streams with ffprobe (when installed), then stops it.
# Usage: tools/demo.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: tools/demo.sh BUILD_DIR}"
sim="$build/bin/trelvik-devsim"
clips="$build/clips"
[ -x "$sim" ] || { echo "demo: $sim not built" >&2; exit 1; }
[ -d "$clips" ] || { echo "demo: no clips in $clips" >&2; exit 1; }

user=admin
password=admin123
# The stream key is switched off so that any RTSP client can decode the streams. The simulator
# prints its ports and URLs, then "ready" once every port is bound.
exec 3< <(exec "$sim" --media "$clips" --user "$user" --password "$password" --auth digest \
  --no-key 2>&1)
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
echo "try:  ffplay -rtsp_transport tcp rtsp://$user:$password@127.0.0.1:$rtsp_port/0"
echo "      curl -u $user:$password http://127.0.0.1:$http_port/ini.htm"
echo

if command -v ffprobe >/dev/null 2>&1; then
  for stream in 0 10; do
    for transport in tcp udp; do
      printf '== ffprobe stream %s over %s: ' "$stream" "$transport"
      timeout 30 ffprobe -v error -rtsp_transport "$transport" \
        -show_entries stream=codec_type,codec_name,width,height,r_frame_rate,sample_rate \
        -of compact=p=0 "rtsp://$user:$password@127.0.0.1:$rtsp_port/$stream" | paste -sd' ' -
    done
  done
else
  echo "ffprobe not installed; skipping the stream check"
fi
if command -v curl >/dev/null 2>&1; then
  echo "== alarm status: $(curl -s -u "$user:$password" "http://127.0.0.1:$http_port/vb.htm?getalarmstatus")"
fi
echo "== stopping the simulator"
