"""Fixtures of the viewer's tests: the simulator (the Python tests' fixture), `trelvik view`
started through the CLI, and headless Chromium. ctest passes the paths in the environment
(TRELVIK_CLI, TRELVIK_DEVSIM, TRELVIK_CLIP_DIR, TRELVIK_VIEW_SHOTS)."""
import importlib.util
import os
import re
import subprocess
import sys
import threading

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, chromium_path  # noqa: E402

_spec = importlib.util.spec_from_file_location(
    "python_fixtures", os.path.join(os.path.dirname(__file__), "..", "python", "conftest.py"))
python_fixtures = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(python_fixtures)
Simulator = python_fixtures.Simulator
SIM_USER, SIM_PASSWORD = python_fixtures.SIM_USER, python_fixtures.SIM_PASSWORD
probe = python_fixtures.probe


class ViewServer:
    """`trelvik view` on a free loopback port; its address as it printed it."""

    def __init__(self, *arguments):
        command = [os.environ["TRELVIK_CLI"], "view", *arguments, "--listen", "127.0.0.1:0"]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True,
                                        preexec_fn=python_fixtures._die_with_parent)
        self.lines = []
        self.url = None
        ready = threading.Event()
        threading.Thread(target=self._read, args=(ready,), daemon=True).start()
        if not ready.wait(30) or self.url is None:
            self.stop()
            raise RuntimeError("trelvik view did not start: " + "".join(self.lines))

    def _read(self, ready):
        for line in self.process.stdout:
            self.lines.append(line)
            match = re.search(r"serving (http://\S+)", line)
            if match:
                self.url = match.group(1)
                ready.set()
        ready.set()

    def stop(self):
        return python_fixtures.end_process(self.process, 15)


def view_arguments(sim, streams="0"):
    return [f"127.0.0.1:{sim.rtsp_port}/{streams}", "--user", SIM_USER, "--password",
            SIM_PASSWORD, "--http-port", str(sim.http_port), "--command-port",
            str(sim.command_port)]


# The Python tests' fixtures, shared.
simulator_factory = python_fixtures.simulator_factory
clip_dir = python_fixtures.clip_dir


@pytest.fixture
def view_factory():
    started = []

    def start(*arguments):
        server = ViewServer(*arguments)
        started.append(server)
        return server

    yield start
    for server in started:
        assert server.stop() == 0, "".join(server.lines)


@pytest.fixture
def browser():
    if chromium_path() is None:
        pytest.skip("no chromium (./run test installs it)")
    b = Browser()
    yield b
    b.close()


@pytest.fixture
def shots():
    """Where the tests write their screenshots."""
    folder = os.environ.get("TRELVIK_VIEW_SHOTS", os.getcwd())
    os.makedirs(folder, exist_ok=True)
    return folder


PEER_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers",
                           "gst_rtsp_server.py")


class GstCamera:
    """GStreamer's RTSP server with a live encoder (gst_rtsp_server.py --live SOURCE), as a
    camera that nobody here wrote; its URL once it listens."""

    def __init__(self, source):
        self.process = subprocess.Popen(["/usr/bin/python3", PEER_SCRIPT, "--live", source],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True,
                                        preexec_fn=python_fixtures._die_with_parent)
        line = self.process.stdout.readline().strip()
        if not line.isdigit():
            self.stop()
            raise RuntimeError("the GStreamer server did not start: " + self.process.stderr.read())
        self.url = f"rtsp://127.0.0.1:{line}/clip"

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


@pytest.fixture
def live_camera():
    started = []

    def start(source):
        camera = GstCamera(source)
        started.append(camera)
        return camera

    yield start
    for camera in started:
        camera.stop()
