"""python3 -m trelvik_view DEVICE... [--listen ADDRESS:PORT] [options]: what `trelvik view`
starts. Prints the address it serves, then runs until SIGINT or SIGTERM."""
import argparse
import asyncio
import logging
import signal
import sys

import trelvik
from aiohttp import web

from .devices import parse_devices
from .server import Viewer, is_loopback

RECONNECT_PAUSE_S = 2  # pause between reconnection attempts (the library adds 3 s)


def _arguments(argv):
    parser = argparse.ArgumentParser(
        prog="trelvik view",
        description="Serves a page with the devices' live video, recordings, pictures and "
                    "settings.")
    parser.add_argument("devices", nargs="+", metavar="DEVICE",
                        help="HOST[:RTSP_PORT][/STREAM[,STREAM...]] or rtsp://... (live only)")
    parser.add_argument("--listen", default="127.0.0.1:8080",
                        help="ADDRESS:PORT to serve on (default 127.0.0.1:8080; port 0: any)")
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="")
    parser.add_argument("--http-port", type=int, default=0,
                        help="the devices' HTTP port (information, image parameters)")
    parser.add_argument("--command-port", type=int, default=None,
                        help="the devices' command port (recordings, pictures; default 5000)")
    parser.add_argument("--udp", action="store_true", help="RTP over UDP instead of TCP")
    parser.add_argument("--verbose", action="store_true")
    return parser.parse_args(argv)


def _listen_address(text):
    host, sep, port = text.rpartition(":")
    if not sep or not port.isdigit() or not 0 <= int(port) < 65536:
        raise ValueError(f"--listen {text!r} is not ADDRESS:PORT")
    return host.strip("[]") or "127.0.0.1", int(port)


def listen_notice(host):
    """The line that says the page can be reached from elsewhere; None on loopback."""
    if is_loopback(host):
        return None
    return (f"trelvik view: listening on {host}, not loopback: other machines can reach this "
            "page, which has no log-in of its own")


async def _serve(viewer):
    runner = web.AppRunner(viewer.app(), access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, viewer.host, viewer.port)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    shown = f"[{viewer.host}]" if ":" in viewer.host else viewer.host
    print(f"trelvik view: serving http://{shown}:{port}/", flush=True)
    notice = listen_notice(viewer.host)
    if notice:
        print(notice, flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(signum, stop.set)
    await stop.wait()
    await runner.cleanup()


def main(argv=None):
    args = _arguments(sys.argv[1:] if argv is None else argv)
    logging.basicConfig(level=logging.INFO if args.verbose else logging.WARNING,
                        format="trelvik view: %(message)s")
    try:
        host, port = _listen_address(args.listen)
        devices = parse_devices(args.devices, args.user, args.password, args.http_port,
                                args.command_port, "udp" if args.udp else "tcp")
    except ValueError as e:
        print(f"trelvik view: {e}", file=sys.stderr)
        return 1
    trelvik.set_wait_time(5, -1, RECONNECT_PAUSE_S)  # a viewer never gives a link up
    if args.verbose:
        trelvik.log_to_python()
    try:
        asyncio.run(_serve(Viewer(devices, host, port)))
    except OSError as e:
        print(f"trelvik view: cannot serve on {args.listen}: {e.strerror or e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
