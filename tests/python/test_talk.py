"""Two-way talk with the simulator, which plays back what it hears: SDL's disk driver stands
in for microphone and speaker (random bytes in, the device's sound out to a file)."""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

import trelvik
from trelvik import Talk
from conftest import wait_until

_folder = tempfile.mkdtemp(prefix="trelvik-talk-")
atexit.register(shutil.rmtree, _folder, True)
MICROPHONE = os.path.join(_folder, "microphone.raw")
SPEAKER = os.path.join(_folder, "speaker.raw")
with open(MICROPHONE, "wb") as f:
    f.write(os.urandom(64000))
# Read when the player first opens a sound device, after this module is imported. The speaker
# opens with the first sound frame from the device, so its file shows that sound came back.
os.environ.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILEIN=MICROPHONE,
                  SDL_DISKAUDIOFILE=SPEAKER)


def test_talk_sends_the_microphone_and_plays_the_device(simulator_factory):
    sim = simulator_factory()
    with Talk("127.0.0.1", sim.command_port) as talk:
        assert talk.running
        assert wait_until(lambda: os.path.exists(SPEAKER) and os.path.getsize(SPEAKER) > 0, 10), \
            "nothing of the device's sound was played"
    assert not talk.running
    assert talk.last_reason == trelvik.Reason.NONE
    talk.stop()  # a second stop does nothing


def test_a_talk_whose_device_closes_says_why():
    """A device that accepts the talk, hears one audio frame and closes the connection."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                          "closing_talk_device.py")
    with subprocess.Popen([sys.executable, script], stdout=subprocess.PIPE, text=True) as device:
        try:
            port = int(device.stdout.readline())
            with Talk("127.0.0.1", port) as talk:
                assert wait_until(lambda: talk.last_reason == trelvik.Reason.CLOSED, 10), \
                    f"the lost talk gave {talk.last_reason!r}"
            assert talk.last_reason == trelvik.Reason.CLOSED, "the reason went with the stop"
        finally:
            device.kill()


@pytest.mark.parametrize("arguments,text", [
    (("--fault", "talk-busy"), "busy"),
    (None, "no connection"),
])
def test_a_talk_that_cannot_start_raises(simulator_factory, arguments, text):
    port = simulator_factory(*arguments).command_port if arguments else 1
    with pytest.raises(trelvik.Error) as failure:
        Talk("127.0.0.1", port)
    assert failure.value.call == "NET_ClientStartTalk"
    assert text in str(failure.value)
