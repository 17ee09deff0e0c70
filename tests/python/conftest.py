"""Fixtures: the simulator as a child process on free loopback ports, the test clips, the C
compiler. ctest passes their paths in TRELVIK_DEVSIM, TRELVIK_CLIP_DIR and CC."""
import ctypes
import ctypes.util
import os
import signal
import socket
import subprocess
import threading
import time

import pytest

from trelvik import FrameKind

SIM_USER, SIM_PASSWORD = "admin", "pw-4711"


def _die_with_parent():
    # The simulator goes when the test process goes, even when that is killed.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def end_process(process, seconds):
    """Ends a child program: asked to end, killed when it has not within `seconds`. Its exit code."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode


class Simulator:
    """A running trelvik-devsim; its ports as printed before "ready"."""

    def __init__(self, *arguments):
        command = [os.environ["TRELVIK_DEVSIM"], "--bind", "127.0.0.1", "--media",
                   os.environ["TRELVIK_CLIP_DIR"], "--user", SIM_USER, "--password",
                   SIM_PASSWORD, *arguments]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True,
                                        preexec_fn=_die_with_parent)
        self.ports = {}
        ready = threading.Event()
        threading.Thread(target=self._read, args=(ready,), daemon=True).start()
        if not ready.wait(20) or "rtsp-port" not in self.ports:
            self.stop()
            raise RuntimeError(f"the simulator did not start: {command}")

    def _read(self, ready):
        for line in self.process.stdout:
            key, _, value = line.strip().partition(" ")
            if key.endswith("-port"):
                self.ports[key] = int(value)
            if key == "ready":
                ready.set()
        ready.set()

    @property
    def rtsp_port(self):
        return self.ports["rtsp-port"]

    @property
    def http_port(self):
        return self.ports["http-port"]

    @property
    def command_port(self):
        return self.ports["command-port"]

    def url(self, stream=0):
        return f"rtsp://127.0.0.1:{self.rtsp_port}/{stream}"

    def login(self, stream=0, transport="tcp", password=SIM_PASSWORD):
        import trelvik

        return trelvik.Login("127.0.0.1", self.rtsp_port, stream, SIM_USER, password, transport,
                             self.http_port)

    def stop(self):
        end_process(self.process, 10)


@pytest.fixture
def simulator_factory():
    started = []

    def start(*arguments):
        sim = Simulator(*arguments)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture(scope="module")
def sim():
    """One simulator for a module's tests (Digest authentication, scrambled streams)."""
    s = Simulator("--auth", "digest")
    yield s
    s.stop()


@pytest.fixture
def refusing_port():
    """A loopback port bound but not listening: a connect to it is refused at once. The socket
    is held for the whole test, so no other program can take the port and answer."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        yield s.getsockname()[1]


@pytest.fixture
def clip_dir():
    return os.environ["TRELVIK_CLIP_DIR"]


def wait_until(condition, timeout):
    """Waits for condition() to hold, at most `timeout` seconds; its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(0.02)


class Later:
    """A handle for callbacks that may run before its constructor returned: they wait for it."""

    def __init__(self):
        self._ready = threading.Event()
        self._value = None

    def set(self, value):
        self._value = value
        self._ready.set()
        return value

    def get(self, timeout=10):
        assert self._ready.wait(timeout), "the constructor did not return"
        return self._value


def probe(path, entries, stream="v:0", count_frames=False):
    """ffprobe's value of `entries` for a file's stream, as text."""
    command = ["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entries,
               "-of", "csv=p=0", str(path)]
    if count_frames:
        command.insert(1, "-count_frames")
    return subprocess.run(command, check=True, capture_output=True,
                          text=True).stdout.strip().splitlines()[0]


def clip(clip_dir, name):
    """The bytes of a test clip."""
    with open(os.path.join(clip_dir, name), "rb") as f:
        return f.read()


def collect(client, video, audio, timeout=15):
    """The client's frames until `video` video and `audio` audio frames came."""
    got = {FrameKind.VIDEO: [], FrameKind.AUDIO: []}
    deadline = time.monotonic() + timeout
    for frame in client.frames(timeout=timeout):
        got[frame.kind].append(frame)
        if len(got[FrameKind.VIDEO]) >= video and len(got[FrameKind.AUDIO]) >= audio:
            break
        assert time.monotonic() < deadline, "frames came too slowly"
    return got[FrameKind.VIDEO], got[FrameKind.AUDIO]


class X11:
    """The few Xlib calls the test needs, through ctypes."""

    def __init__(self):
        if not os.environ.get("DISPLAY"):
            pytest.skip("no X server (DISPLAY unset)")
        name = ctypes.util.find_library("X11")
        if not name:
            pytest.skip("no libX11")
        x = self.x = ctypes.CDLL(name)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
            [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
        x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
            [ctypes.c_uint] * 2 + [ctypes.c_ulong, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x.XDestroyImage = None  # a macro; the images are small and few
        self.display = x.XOpenDisplay(None)
        if not self.display:
            pytest.skip("cannot open the X display")
        self.windows = []

    def window(self, left, width=640, height=360):
        w = self.x.XCreateSimpleWindow(self.display, self.x.XDefaultRootWindow(self.display),
                                       left, 0, width, height, 0, 0, 0)
        self.x.XMapWindow(self.display, w)
        self.x.XSync(self.display, 0)
        self.windows.append(w)
        return w

    def pixel(self, window, px, py):
        """The window's pixel as (R, G, B), or None when it cannot be read."""
        image = self.x.XGetImage(self.display, window, px, py, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        value = self.x.XGetPixel(image, 0, 0)
        return (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF

    def close(self):
        for w in self.windows:
            self.x.XDestroyWindow(self.display, w)
        self.x.XCloseDisplay(self.display)


@pytest.fixture
def x11():
    x = X11()
    yield x
    x.close()
