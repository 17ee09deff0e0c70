# Sourced by the shell tests.
# check DESCRIPTION STATUS: prints ok/FAILED and counts failures in FAILURES.
# video_codec FILE: the codec name of the file's first video stream as ffprobe reads it.
# start_devsim SIM CLIPS [options...]: starts the device simulator on loopback ports of its
#   choosing, waits for its "ready" line and sets DEVSIM_PID, DEVSIM_INFO (the lines before
#   "ready"), RTSP_PORT and HTTP_PORT; non-zero
#   when the simulator did not come up. stop_devsim ends it.
FAILURES=0
check() {
  if [ "$2" -eq 0 ]; then echo "ok: $1"; else echo "FAILED: $1"; FAILURES=$((FAILURES + 1)); fi
}
video_codec() {
  ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$1" |
    sed -n '/./{p;q}'
}
start_devsim() {
  local sim="$1" clips="$2" line info=""
  shift 2
  exec 3< <(exec "$sim" --media "$clips" "$@" 2>&1)
  DEVSIM_PID=$!
  while IFS= read -r -t 20 -u 3 line; do
    [ "$line" = ready ] && break
    info+="$line"$'\n'
  done
  DEVSIM_INFO=$info
  RTSP_PORT=$(sed -n 's/^rtsp-port //p' <<<"$info")
  HTTP_PORT=$(sed -n 's/^http-port //p' <<<"$info")
  [ -n "$RTSP_PORT" ] && [ -n "$HTTP_PORT" ]
}
stop_devsim() {
  [ -n "${DEVSIM_PID:-}" ] || return 0
  kill -TERM "$DEVSIM_PID" 2>/dev/null
  wait "$DEVSIM_PID" 2>/dev/null
  DEVSIM_PID=""
}
