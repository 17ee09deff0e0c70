#!/usr/bin/python3
"""A real RTSP peer for tests: GStreamer's RTSP server serving one MP4 clip.

Usage: gst_rtsp_server.py CLIP.mp4 h264|h265 [none|basic|digest USER PASSWORD]
Listens on 127.0.0.1 on a free port and serves the clip's video (and its AAC audio) at /clip.
Prints the port on stdout once it listens, then runs until stdin closes or SIGTERM comes.
"""
import os
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    clip, codec = sys.argv[1], sys.argv[2]
    auth_mode = sys.argv[3] if len(sys.argv) > 3 else "none"
    user = sys.argv[4] if len(sys.argv) > 4 else ""
    password = sys.argv[5] if len(sys.argv) > 5 else ""
    if codec not in ("h264", "h265") or auth_mode not in ("none", "basic", "digest"):
        print(__doc__, file=sys.stderr)
        return 2

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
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

    if auth_mode != "none":
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken.new()
        token.set_string("media.factory.role", "user")
        if auth_mode == "basic":
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
        else:
            auth.add_digest(user, password, token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        server.set_auth(auth)
        factory.add_role_from_structure(Gst.Structure.from_string(
            "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true")[0])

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


if __name__ == "__main__":
    sys.exit(main())
