"""bench_view: the delay of `trelvik view` from the simulator's send of a picture to its arrival
in the page (median, p99) for 1 and 16 live streams, and the server's CPU per stream-second
next to the live handles' own (the same streams watched by bare trelvik.Client handles).

The simulator's send is seen by a relay on loopback between the library and the simulator: the
time the last RTP packet of each video frame (marker bit) passed it. The page notes the arrival
of each fragment with the server's frame index; frame k sent is fragment k received (the
simulator starts each session at a key frame and the loopback link loses nothing).

    bench_view.py BUILD_DIR [--seconds N]
"""
import argparse
import asyncio
import os
import re
import subprocess
import sys
import threading
import time

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [os.path.join(SOURCE, "tests", "view"), os.path.join(SOURCE, "python"),
                os.path.join(SOURCE, "tools", "view")]
STREAM = 1  # the simulator's H.264 640x360 25 fps stream without sound
PAGE_START_S = 30


class Relay:
    """Forwards one RTSP connection to the simulator and notes when each video frame passed."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.sends = []  # wall-clock time at which frame k's last packet passed
        self.port = None

    async def start(self):
        server = await asyncio.start_server(self._connection, "127.0.0.1", 0)
        self.port = server.sockets[0].getsockname()[1]
        self.server = server

    async def _connection(self, reader, writer):
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", self.target_port)
        up = asyncio.ensure_future(self._copy(reader, up_writer))
        try:
            await self._down(up_reader, writer)
        except ConnectionError:
            pass  # either side closed: the run is over
        up.cancel()
        writer.close()

    @staticmethod
    async def _copy(reader, writer):
        try:
            while data := await reader.read(65536):
                writer.write(data)
                await writer.drain()
        except ConnectionError:
            pass
        writer.close()

    async def _down(self, reader, writer):
        pending = bytearray()
        while data := await reader.read(65536):
            now = time.time()
            writer.write(data)
            pending += data
            self._parse(pending, now)
            await writer.drain()

    def _parse(self, pending, now):
        while pending:
            if pending[0] == 0x24:  # an interleaved packet: $ channel length
                if len(pending) < 4:
                    return
                length = int.from_bytes(pending[2:4], "big")
                if len(pending) < 4 + length:
                    return
                if pending[1] == 0 and length >= 12 and pending[5] & 0x80:
                    self.sends.append(now)
                del pending[:4 + length]
            else:  # an RTSP answer
                end = pending.find(b"\r\n\r\n")
                if end < 0:
                    return
                match = re.search(rb"content-length:\s*(\d+)", bytes(pending[:end]).lower())
                total = end + 4 + (int(match.group(1)) if match else 0)
                if len(pending) < total:
                    return
                del pending[:total]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Loop:
    def __init__(self):
        self.loop = asyncio.new_event_loop()
        threading.Thread(target=self.loop.run_forever, daemon=True).start()

    def run(self, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(30)


def relays(loop, sim, count):
    made = [Relay(sim.rtsp_port) for _ in range(count)]
    for relay in made:
        loop.run(relay.start())
    return made


def measure_page(loop, sim, count, seconds):
    from browser import Browser
    from conftest import SIM_PASSWORD, SIM_USER, ViewServer

    links = relays(loop, sim, count)
    server = ViewServer(*[f"127.0.0.1:{r.port}/{STREAM}" for r in links], "--user", SIM_USER,
                        "--password", SIM_PASSWORD, "--command-port", "0")
    browser = Browser()
    try:
        browser.open(server.url)
        browser.wait_for(f"Object.keys(window.viewerStats).length === {count} && Object.values("
                         "window.viewerStats).every(s => s.fragments > 25)", PAGE_START_S)
        cpu_before, wall_before = cpu_seconds(server.process.pid), time.monotonic()
        # Only what arrives from now on: a page that joins gets the pictures since the last key
        # frame at once, long after they were sent.
        page_start = browser.evaluate("performance.timeOrigin + performance.now()")
        time.sleep(seconds)
        cpu = cpu_seconds(server.process.pid) - cpu_before
        wall = time.monotonic() - wall_before
        arrivals = browser.evaluate("Object.values(window.viewerStats).map(s => s.arrivals)")
        ids = browser.evaluate("Object.keys(window.viewerStats)")
    finally:
        browser.close()
        server.stop()
    delays = []
    for stream_id, received in zip(ids, arrivals):
        sends = links[int(stream_id.split("-")[0])].sends
        for index, arrived_ms in received:
            if 0 < index <= len(sends) and arrived_ms >= page_start:
                delays.append(arrived_ms - sends[index - 1] * 1000)
    return numpy.array(delays), cpu / (count * wall)


def measure_handles(loop, sim, count, seconds):
    """CPU of bare live handles on the same streams, in a process of their own."""
    from conftest import SIM_PASSWORD, SIM_USER

    links = relays(loop, sim, count)
    script = (
        "import sys, time, trelvik\n"
        "ports = [int(p) for p in sys.argv[2:]]\n"
        "clients = [trelvik.Client(login=trelvik.Login('127.0.0.1', p, %d, %r, %r)) for p in ports]\n"
        "for c in clients: c.wait_connected(20)\n"
        "print('ready', flush=True)\n"
        "time.sleep(float(sys.argv[1]))\n"
        "for c in clients: c.stop()\n" % (STREAM, SIM_USER, SIM_PASSWORD))
    process = subprocess.Popen([sys.executable, "-c", script, str(seconds + 30)] +
                               [str(r.port) for r in links], stdout=subprocess.PIPE, text=True,
                               env=dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "python")))
    try:
        if process.stdout.readline().strip() != "ready":
            raise RuntimeError("the live handles did not connect")
        time.sleep(2)  # the handles' start behind them
        cpu_before, wall_before = cpu_seconds(process.pid), time.monotonic()
        time.sleep(seconds)
        cpu = cpu_seconds(process.pid) - cpu_before
        wall = time.monotonic() - wall_before
    finally:
        process.terminate()
        process.wait(30)
    return cpu / (count * wall)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    os.environ.setdefault("TRELVIK_LIBRARY", os.path.join(build, "lib", "libtrelvik.so"))
    os.environ.setdefault("TRELVIK_CLI", os.path.join(build, "bin", "trelvik"))
    os.environ.setdefault("TRELVIK_DEVSIM", os.path.join(build, "bin", "trelvik-devsim"))
    os.environ.setdefault("TRELVIK_CLIP_DIR", os.path.join(build, "clips"))
    from browser import chromium_path
    from conftest import Simulator

    if chromium_path() is None:
        print("bench_view: no chromium; skipped")
        return 0
    loop = Loop()
    sim = Simulator()
    try:
        print(f"{'streams':>7} {'median ms':>10} {'p99 ms':>8} {'pictures':>8} "
              f"{'server CPU ms/stream-s':>22} {'live handle ms/stream-s':>23} {'ratio':>6}")
        for count in (1, 16):
            delays, server_cpu = measure_page(loop, sim, count, args.seconds)
            handle_cpu = measure_handles(loop, sim, count, args.seconds)
            print(f"{count:>7} {numpy.median(delays):>10.1f} {numpy.percentile(delays, 99):>8.1f}"
                  f" {len(delays):>8} {server_cpu * 1000:>22.2f} {handle_cpu * 1000:>23.2f}"
                  f" {server_cpu / handle_cpu:>6.2f}", flush=True)
    finally:
        sim.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
