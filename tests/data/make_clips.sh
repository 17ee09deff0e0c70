#!/usr/bin/env bash
# Makes the test clips with the ffmpeg CLI into OUTDIR (only those that are missing):
#   h264_640x360.h264 h265_640x360.h265 h264_1920x1080.h264 h265_1920x1080.h265
#     Annex B elementary streams, 25 fps, a key frame every second (25 frames), no B-frames,
#     parameter sets repeated before every key frame; 10 s (1080p: 4 s). The H.265 clips carry no
#     encoder-information SEI (cameras send none; a 2 KB SEI before every key frame is unlike them).
#     The encoders run on one thread, so the clips are the same bytes on every machine.
#   h264_640x360_slices.h264 h265_640x360_slices.h265
#     the same 640x360 picture as cameras often send it: 4 slices a picture, an access unit
#     delimiter before each, SEI with every picture (H.264: buffering period and picture timing,
#     H.265: a suffix SEI with the decoded picture hash); the H.265 one made by gst-launch-1.0
#   alaw_8k.raw mulaw_8k.raw   G.711 8 kHz mono, 10 s (a 440 Hz tone)
#   aac_16k.adts               AAC-LC in ADTS, 16 kHz mono, 10 s
#   g726_32k.raw               G.726 32 kbit/s, 8 kHz mono, 10 s
#   g726le_32k.raw             the same in the little-endian packing of RTP's "G726-32"
#   h264_640x360_aac.mp4 h265_640x360_aac.mp4   the same video with AAC audio in MP4 (for peers)
set -euo pipefail
out="${1:?output folder}"
mkdir -p "$out"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
x264opts=(-c:v libx264 -threads 1 -preset veryfast -bf 0 -g 25 -keyint_min 25 -sc_threshold 0 -pix_fmt yuv420p
  -x264-params repeat-headers=1)
x265opts=(-c:v libx265 -preset veryfast -pix_fmt yuv420p
  -x265-params "bframes=0:keyint=25:min-keyint=25:scenecut=0:open-gop=0:repeat-headers=1:info=0:pools=none:frame-threads=1:log-level=error")
make() { # name, then ffmpeg arguments
  local name="$1"; shift
  [ -s "$out/$name" ] && return 0
  ff "$@" "$out/$name.tmp.${name##*.}" && mv "$out/$name.tmp.${name##*.}" "$out/$name"
}
src360=(-f lavfi -i testsrc2=size=640x360:rate=25 -t 10)
src1080=(-f lavfi -i testsrc2=size=1920x1080:rate=25 -t 4)
tone=(-f lavfi -i sine=frequency=440:sample_rate=8000 -t 10 -ac 1)
make h264_640x360.h264 "${src360[@]}" "${x264opts[@]}" -f h264
make h265_640x360.h265 "${src360[@]}" "${x265opts[@]}" -f hevc
make h264_640x360_slices.h264 "${src360[@]}" "${x264opts[@]/repeat-headers=1/repeat-headers=1:slices=4:aud=1:nal-hrd=vbr:vbv-maxrate=2000:vbv-bufsize=2000}" -f h264
# libx265 through ffmpeg writes multi-slice pictures that do not decode (or crashes): the
# H.265 one comes from GStreamer's x265enc.
if [ ! -s "$out/h265_640x360_slices.h265" ]; then
  gst-launch-1.0 -q videotestsrc num-buffers=250 pattern=ball ! \
    video/x-raw,width=640,height=360,framerate=25/1 ! \
    x265enc speed-preset=veryfast tune=zerolatency key-int-max=25 bitrate=800 \
      option-string="slices=4:aud=1:repeat-headers=1:hash=1:info=0" ! \
    video/x-h265,stream-format=byte-stream ! filesink location="$out/h265_640x360_slices.tmp.h265"
  mv "$out/h265_640x360_slices.tmp.h265" "$out/h265_640x360_slices.h265"
fi
make h264_1920x1080.h264 "${src1080[@]}" "${x264opts[@]}" -f h264
make h265_1920x1080.h265 "${src1080[@]}" "${x265opts[@]}" -f hevc
make alaw_8k.raw "${tone[@]}" -c:a pcm_alaw -f alaw
make mulaw_8k.raw "${tone[@]}" -c:a pcm_mulaw -f mulaw
make aac_16k.adts -f lavfi -i sine=frequency=440:sample_rate=16000 -t 10 -ac 1 -c:a aac -b:a 32k -f adts
make g726_32k.raw "${tone[@]}" -c:a g726 -b:a 32k -f g726
make g726le_32k.raw "${tone[@]}" -c:a g726le -b:a 32k -f g726le
make h264_640x360_aac.mp4 "${src360[@]}" -f lavfi -i sine=frequency=440:sample_rate=16000 -t 10 \
  "${x264opts[@]}" -c:a aac -b:a 32k -ac 1 -shortest -movflags +faststart -f mp4
make h265_640x360_aac.mp4 "${src360[@]}" -f lavfi -i sine=frequency=440:sample_rate=16000 -t 10 \
  "${x265opts[@]}" -tag:v hvc1 -c:a aac -b:a 32k -ac 1 -shortest -movflags +faststart -f mp4
