"""A client shown in X11 windows (needs DISPLAY; ./run test starts Xvfb): the draw callback gets
the picture and what it draws is shown; the stream moves to another window."""
import ctypes
import ctypes.util
import os

import pytest

import trelvik
from conftest import wait_until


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


def test_draws_in_the_window_and_moves_to_another(sim, x11):
    first, second = x11.window(0), x11.window(640)  # side by side: neither hides the other
    draws = []

    def on_draw(pixels):
        draws.append(pixels.shape)
        pixels[:64, :64] = (0, 0, 255, 0)  # B, G, R, X: a red square at the top left

    login = sim.login(1)
    login.window = first
    with trelvik.Client(login=login, on_draw=on_draw) as client:
        assert wait_until(lambda: len(draws) > 5, 15), "nothing was drawn"
        assert draws[0] == (360, 640, 4)
        # What the callback drew is what the window shows.
        shown = wait_until(lambda: x11.pixel(first, 16, 16) == (255, 0, 0), 5)
        assert shown, [x11.pixel(first, *p) for p in ((16, 16), (320, 180), (100, 300))]
        client.set_window(second)
        before = len(draws)
        assert wait_until(lambda: len(draws) > before + 5, 15), "nothing drawn after the move"
        client.refresh_window()
        client.show_rect(0, 0, 320, 180)
        client.show_rect()
        with pytest.raises(trelvik.Error):
            client.set_window(0)  # 0 is no window
