"""A client shown in X11 windows (needs DISPLAY; ./run test starts Xvfb): the draw callback gets
the picture and what it draws is shown; the stream moves to another window."""
import pytest

import trelvik
from conftest import wait_until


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
