#!/usr/bin/python3
"""A real RTSP peer for tests: GStreamer's RTSP server serving one MP4 clip or a live encoder.

Usage: gst_rtsp_server.py CLIP.mp4 h264|h265 [none|basic|digest USER PASSWORD] [OPTIONS]
       gst_rtsp_server.py --live SOURCE [pcma]
Listens on 127.0.0.1 on a free port and serves the clip's video (and its AAC audio) at /clip, or
a live test picture encoded as cameras send it (640x360, 25 fps, a key frame every 25 pictures;
with "pcma" also G.711 A-law audio from a live tone). SOURCE is one of
  h264-slices    x264enc, 4 slices a picture
  h264-bframes   x264enc with access-unit delimiters and 2 B-frames
  h264-variable  x264enc, the rate 25 and about 8 pictures a second in turn (one second each)
  h265-slices    x265enc, 4 slices a picture
  h265-open-gop  x265enc's open GOP: one IDR, then a CRA every 25 pictures with leading
                 pictures before it in display order (4 B-frames), parameter sets only with the IDR
  h264-gop50     x264enc, 2 B-frames, 4 slices a picture and a key frame every 50 pictures
  h264-open-gop  x264enc's open GOP: one IDR, then every 24 pictures an I picture marked as a
                 recovery point (SEI), with 2 B pictures after it in decode order that come
                 before it in display order and refer to the picture before it (2 B-frames)
  h264-intra-refresh  x264enc's periodic intra refresh: one IDR, then P pictures only, a
                 recovery point (SEI) every 25 pictures that is whole 24 pictures later
Prints the port on stdout once it listens, then runs until stdin closes or SIGTERM comes.
The server also speaks RTSP over its HTTP tunnel (GET/POST) on the same port.

Options:
  --address ADDR         listen on ADDR instead (e.g. ::1)
  --tls CERT.pem KEY.pem speak RTSPS only (TLS with this certificate)
  --redirect PATH        PATH answers DESCRIBE with 302 and Location: the /clip URL
  --redirect-scheme S    the scheme of that Location (default: rtsps with --tls, else rtsp)
"""
import os
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


LIVE_PICTURE = ("videotestsrc is-live=true pattern=ball ! "
                "video/x-raw,width=640,height=360,framerate=25/1 ! ")
LIVE_SOURCES = {
    "h264-slices": "x264enc speed-preset=veryfast tune=zerolatency key-int-max=25 "
                   "option-string=slices=4 ! h264parse ! rtph264pay name=pay0 pt=96",
    "h264-bframes": "x264enc speed-preset=veryfast key-int-max=25 bframes=2 b-adapt=false aud=true threads=2 "
                    "rc-lookahead=4 sync-lookahead=0 ! video/x-h264,profile=main "
                    "! h264parse ! rtph264pay name=pay0 pt=96",
    "h264-variable": "identity name=thin ! x264enc speed-preset=veryfast tune=zerolatency "
                     "key-int-max=25 ! h264parse ! rtph264pay name=pay0 pt=96",
    "h265-slices": "x265enc speed-preset=veryfast tune=zerolatency key-int-max=25 "
                   "option-string=slices=4 ! h265parse ! rtph265pay name=pay0 pt=96",
    "h265-open-gop": "x265enc speed-preset=veryfast key-int-max=25 "
                     "option-string=open-gop=1:bframes=4 "
                     "! h265parse ! rtph265pay name=pay0 pt=96",
    "h264-gop50": "x264enc speed-preset=veryfast key-int-max=50 bframes=2 b-adapt=false threads=2 "
                  "rc-lookahead=4 sync-lookahead=0 option-string=slices=4 "
                  "! video/x-h264,profile=main ! h264parse ! rtph264pay name=pay0 pt=96",
    "h264-open-gop": "x264enc speed-preset=veryfast key-int-max=24 bframes=2 b-adapt=false "
                     "threads=2 rc-lookahead=4 sync-lookahead=0 option-string=open-gop=1 "
                     "! video/x-h264,profile=main ! h264parse ! rtph264pay name=pay0 pt=96",
    "h264-intra-refresh": "x264enc speed-preset=veryfast tune=zerolatency key-int-max=25 "
                          "intra-refresh=true ! h264parse ! rtph264pay name=pay0 pt=96",
}
LIVE_AUDIO = (" audiotestsrc is-live=true wave=sine ! audio/x-raw,rate=8000,channels=1 ! "
              "alawenc ! rtppcmapay name=pay1 pt=8")


def thin_every_other_second(pad, info):
    """Keeps one picture in three during every other second of running time (about 8 fps)."""
    buf = info.get_buffer()
    second = buf.pts // Gst.SECOND
    picture = buf.pts * 25 // Gst.SECOND
    if second % 2 == 1 and picture % 3 != 0:
        return Gst.PadProbeReturn.DROP
    return Gst.PadProbeReturn.OK


class LiveFactory(GstRtspServer.RTSPMediaFactory):
    def __init__(self, launch, thin):
        super().__init__()
        self.set_launch(launch)
        self._thin = thin

    def do_configure(self, media):
        if self._thin:
            element = media.get_element().get_by_name("thin")
            element.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER,
                                                     thin_every_other_second)


def serve(server, factory):
    server.get_mount_points().add_factory("/clip", factory)
    if server.attach(None) == 0:
        print("could not attach the server", file=sys.stderr)
        return 1
    loop = GLib.MainLoop()

    def stop(*_):
        loop.quit()
        return False

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.HUP | GLib.IOCondition.IN | GLib.IOCondition.ERR, stop)
    print(server.get_bound_port(), flush=True)
    loop.run()
    return 0


def main_live(source, audio):
    if source not in LIVE_SOURCES:
        print(__doc__, file=sys.stderr)
        return 2
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    launch = "( " + LIVE_PICTURE + LIVE_SOURCES[source] + (LIVE_AUDIO if audio else "") + " )"
    factory = LiveFactory(launch, source == "h264-variable")
    factory.set_shared(False)
    return serve(server, factory)


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--live":
        return main_live(sys.argv[2], len(sys.argv) > 3 and sys.argv[3] == "pcma")
    if len([a for a in sys.argv[1:] if not a.startswith("--")]) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    args = sys.argv[1:]
    options = {"address": "127.0.0.1", "tls": None, "redirect": None, "redirect_scheme": None}
    positional = []
    while args:
        arg = args.pop(0)
        if arg == "--address":
            options["address"] = args.pop(0)
        elif arg == "--tls":
            options["tls"] = (args.pop(0), args.pop(0))
        elif arg == "--redirect":
            options["redirect"] = args.pop(0)
        elif arg == "--redirect-scheme":
            options["redirect_scheme"] = args.pop(0)
        else:
            positional.append(arg)
    clip, codec = positional[0], positional[1]
    auth_mode = positional[2] if len(positional) > 2 else "none"
    user = positional[3] if len(positional) > 3 else ""
    password = positional[4] if len(positional) > 4 else ""
    if codec not in ("h264", "h265") or auth_mode not in ("none", "basic", "digest"):
        print(__doc__, file=sys.stderr)
        return 2

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address(options["address"])
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    # The MP4 is demuxed so that every packet has its real timestamp.
    launch = (
        "( filesrc location=\"{clip}\" ! qtdemux name=d "
        "d.video_0 ! queue ! {codec}parse ! rtp{codec}pay name=pay0 pt=96 "
        "d.audio_0 ! queue ! aacparse ! rtpmp4gpay name=pay1 pt=97 )"
    ).format(clip=clip, codec=codec)
    factory.set_launch(launch)
    factory.set_shared(False)

    auth = None
    if auth_mode != "none" or options["tls"]:
        auth = GstRtspServer.RTSPAuth()
    if options["tls"]:
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio  # noqa: E402
        cert_file, key_file = options["tls"]
        auth.set_tls_certificate(Gio.TlsCertificate.new_from_files(cert_file, key_file))
        if auth_mode == "none":
            # Everyone may see and build the media: TLS alone, no login.
            token = GstRtspServer.RTSPToken.new()
            token.set_string("media.factory.role", "anonymous")
            auth.set_default_token(token)
            factory_role = "anonymous"
        server.set_auth(auth)
    if auth_mode != "none":
        token = GstRtspServer.RTSPToken.new()
        token.set_string("media.factory.role", "user")
        if auth_mode == "basic":
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
        else:
            auth.add_digest(user, password, token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        server.set_auth(auth)
        factory_role = "user"
    if auth is not None:
        factory.add_role_from_structure(Gst.Structure.from_string(
            factory_role +
            ", media.factory.access=(boolean)true, media.factory.construct=(boolean)true")[0])

    def client_connected(_server, client):
        if options["redirect"]:
            client.connect("pre-describe-request", describe_redirect)
            client.connect("send-message", add_location)

    def describe_redirect(_client, context):
        if context.uri.abspath == options["redirect"]:
            return GstRtsp.RTSPStatusCode.MOVE_TEMPORARILY
        return GstRtsp.RTSPStatusCode.OK

    def add_location(_client, session, message):
        if message.get_type() == GstRtsp.RTSPMsgType.RESPONSE:
            _, code, _, _ = message.parse_response()
            if code == GstRtsp.RTSPStatusCode.MOVE_TEMPORARILY:
                scheme = options["redirect_scheme"] or ("rtsps" if options["tls"] else "rtsp")
                host = options["address"]
                if ":" in host:
                    host = "[" + host + "]"
                message.add_header(GstRtsp.RTSPHeaderField.LOCATION, "{}://{}:{}/clip".format(
                    scheme, host, server.get_bound_port()))

    server.connect("client-connected", client_connected)

    return serve(server, factory)


if __name__ == "__main__":
    sys.exit(main())
