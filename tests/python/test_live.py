"""Live streams from the simulator through trelvik.Client: the frames equal the clip's, over TCP
and UDP, started from a login record or a URL; decoded pictures and sound."""
import os
import subprocess
import urllib.parse

import numpy as np
import pytest

import trelvik
from conftest import SIM_PASSWORD, SIM_USER, clip, collect, wait_until

VIDEO_FRAMES = 60  # the first three key frames
AUDIO_FRAMES = 50
G711_FRAME = 160


def start(sim, how, transport, stream=0, **options):
    if how == "login":
        return trelvik.Client(login=sim.login(stream, transport), **options)
    return trelvik.Client(sim.url(stream), user=SIM_USER, password=SIM_PASSWORD,
                          transport=transport, **options)


@pytest.mark.parametrize("how", ["login", "url"])
@pytest.mark.parametrize("transport", ["tcp", "udp"])
def test_frames_are_the_clips_frames_in_order(sim, clip_dir, transport, how):
    with start(sim, how, transport, frames=True, queue_size=1000) as client:
        video, audio = collect(client, VIDEO_FRAMES, AUDIO_FRAMES)
        info = client.stream_info
    assert info == trelvik.StreamInfo(trelvik.VideoCodec.H264, trelvik.AudioCodec.G711A, 25, 640,
                                      360)
    video = video[:VIDEO_FRAMES]
    assert all(f.data.startswith(b"\0\0\0\1") for f in video)
    assert all(f.codec == trelvik.VideoCodec.H264 and f.frame_rate == 25 for f in video)
    received = [n for f in video for n in trelvik.nal_units(f.data)]
    expected = trelvik.nal_units(clip(clip_dir, "h264_640x360.h264"))
    assert received == expected[:len(received)]
    assert sum(f.is_key for f in video) == 3  # a key frame every 25 frames
    assert video[0].is_key
    alaw = clip(clip_dir, "alaw_8k.raw")
    for i, frame in enumerate(audio[:AUDIO_FRAMES]):
        assert frame.codec == trelvik.AudioCodec.G711A
        assert frame.data == alaw[i * G711_FRAME:(i + 1) * G711_FRAME], f"audio frame {i}"
    times = [f.time for f in video]
    assert times == sorted(times) and times[-1] - times[0] > 1.5  # paced in real time


def test_url_credentials_are_percent_decoded(simulator_factory):
    password = "p@ss:w/rd%"
    sim = simulator_factory("--auth", "basic", "--password", password)
    url = (f"rtsp://{SIM_USER}:{urllib.parse.quote(password, safe='')}@127.0.0.1:"
           f"{sim.rtsp_port}/20?channel=1")
    with trelvik.Client(url, frames=True) as client:
        client.wait_connected(10)
        next(client.frames(timeout=10))
        # No HTTP port: the stream's own description gives the picture size.
        assert (client.stream_info.width, client.stream_info.height) == (1920, 1080)
        assert client.last_reason == trelvik.Reason.NONE


def test_h265_frames_and_header(sim, clip_dir):
    with trelvik.Client(login=sim.login(10), frames=True, queue_size=1000) as client:
        video, _ = collect(client, 30, 0)
        info = client.stream_info
    assert (info.video_codec, info.audio_codec) == (trelvik.VideoCodec.H265,
                                                    trelvik.AudioCodec.G711U)
    received = [n for f in video[:30] for n in trelvik.nal_units(f.data)]
    assert received == trelvik.nal_units(clip(clip_dir, "h265_640x360.h265"))[:len(received)]
    assert video[0].is_key and not video[1].is_key


def ffmpeg_frames(path, pix_fmt, count):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-frames:v", str(count), "-f",
                          "rawvideo", "-pix_fmt", pix_fmt, "-"], check=True,
                         capture_output=True).stdout
    return raw


def test_decoded_picture_has_the_clips_size_and_colours(sim, clip_dir):
    with trelvik.Client(login=sim.login(0), pictures=True) as client:
        picture = next(client.pictures(timeout=15))
    assert (picture.width, picture.height) == (640, 360)
    assert picture.yuv.dtype == np.uint8 and picture.yuv.size == 640 * 360 * 3 // 2
    path = os.path.join(clip_dir, "h264_640x360.h264")
    count = 50
    yuv = np.frombuffer(ffmpeg_frames(path, "yuv420p", count), np.uint8).reshape(count, -1)
    matches = [i for i in range(count) if np.array_equal(yuv[i], picture.yuv)]
    assert matches, "the picture is none of the clip's first frames"
    # Its colours as RGB agree with ffmpeg's conversion of the same frame.
    rgb = np.frombuffer(ffmpeg_frames(path, "rgb24", matches[0] + 1),
                        np.uint8).reshape(-1, 360, 640, 3)[matches[0]]
    difference = np.abs(picture.to_rgb().astype(np.int16) - rgb.astype(np.int16))
    assert picture.to_rgb().shape == (360, 640, 3)
    assert np.percentile(difference, 99) <= 4 and difference.mean() < 1.5


def test_picture_callback_gets_pictures_and_sound_comes_as_samples(sim):
    pictures, sounds = [], []
    with trelvik.Client(login=sim.login(0), on_picture=pictures.append,
                        on_sound=sounds.append) as client:
        assert wait_until(lambda: len(pictures) >= 5, 15)
        client.play_audio()
        assert wait_until(lambda: len(sounds) >= 5, 15), "no decoded sound"
    assert all((p.width, p.height) == (640, 360) for p in pictures)
    assert pictures[0].time <= pictures[-1].time
    sound = sounds[0]
    assert sound.rate == 8000 and sound.samples.dtype == np.int16 and sound.samples.size > 0
    assert np.abs(sound.samples).max() > 1000  # the clip's tone, not silence


# A fresh interpreter in which NumPy cannot be imported.
WITHOUT_NUMPY = """
import sys
sys.modules["numpy"] = None  # import numpy now raises ImportError
import trelvik
try:
    trelvik.Client(sys.argv[1], user=sys.argv[2], password=sys.argv[3], pictures=True)
except ImportError as error:
    print("ImportError:", error)
    sys.exit(3)
"""


def test_without_numpy_pictures_fail_at_construction_naming_the_package(sim):
    import subprocess
    import sys
    from conftest import SIM_PASSWORD, SIM_USER

    out = subprocess.run([sys.executable, "-c", WITHOUT_NUMPY, sim.url(0), SIM_USER,
                          SIM_PASSWORD], capture_output=True, text=True, timeout=30)
    assert out.returncode == 3, out.stdout + out.stderr
    assert "python3-numpy" in out.stdout
    assert "Exception ignored" not in out.stderr and "Traceback" not in out.stderr
