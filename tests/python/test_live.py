"""Live streams from the simulator through trelvik.Client: frames, pictures, recording,
snapshots, state, and the callback contract (stop inside a callback, a callback that raises,
nothing left after `with`)."""
import ctypes
import logging
import os
import subprocess
import threading
import time
import urllib.parse

import numpy as np
import pytest

import trelvik
from trelvik import FrameKind, LinkState, Message
from trelvik._library import lib
from conftest import SIM_PASSWORD, SIM_USER, wait_until

VIDEO_FRAMES = 60  # the first three key frames
AUDIO_FRAMES = 50
G711_FRAME = 160


def clip(clip_dir, name):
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


def ffprobe(path, entries):
    return subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           entries, "-of", "csv=p=0", path], check=True, capture_output=True,
                          text=True).stdout.strip().splitlines()[0]


@pytest.mark.parametrize("kind,name,wait_for_rate", [
    (trelvik.RecordType.MP4, "rec/live.mp4", False),  # held until the rate is measured
    (trelvik.RecordType.TS, "live.ts", True),  # starts at once
])
def test_record_and_snapshot_read_back_with_ffprobe(sim, tmp_path, kind, name, wait_for_rate):
    recording, shot = tmp_path / name, tmp_path / "shot.png"
    messages, frames = [], []
    with trelvik.Client(login=sim.login(0), on_message=lambda c, p: messages.append((c, p)),
                        on_frame=frames.append) as client:
        if wait_for_rate:
            assert wait_until(lambda: client.bitrate and client.bitrate.frames_per_second, 15)
        assert client.record(recording, kind) == wait_for_rate
        assert wait_until(lambda: (Message.RECORD_STARTED, 0) in messages, 15), messages
        def video():
            return sum(f.kind == FrameKind.VIDEO for f in frames)
        seen = video()
        assert wait_until(lambda: video() >= seen + 75, 10)  # three more seconds
        client.snapshot(shot, timeout=5)
        client.stop_record()
    assert (Message.SNAPSHOT_OK, str(shot)) in messages
    assert ffprobe(str(recording), "stream=codec_name,width,height") == "h264,640,360"
    assert float(ffprobe(str(recording), "format=duration")) >= 1.5
    assert ffprobe(str(shot), "stream=width,height") == "640,360"


def test_snapshot_into_a_folder_that_cannot_be_made_raises(sim, tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("")
    with trelvik.Client(login=sim.login(0), frames=True, queue_size=1000) as client:
        collect(client, 30, 0)
        with pytest.raises(trelvik.Error) as failure:
            client.snapshot(blocker / "shot.png")
    assert failure.value.call == "NET_ClientCapturePicture"


def test_link_state_bitrate_and_parameters(sim, clip_dir):
    with trelvik.Client(login=sim.login(0)) as client:
        client.wait_connected(10)
        assert client.link_state == LinkState.CONNECTED
        assert wait_until(lambda: client.bitrate.frames_per_second > 0, 10), "no rate measured"
        rate = client.bitrate
        params = client.params
    # The clip's own rate: its bytes over its 10 seconds, in Kibit/s.
    clip_kbit = len(clip(clip_dir, "h264_640x360.h264")) * 8 / 1024 / 10
    assert 23 <= rate.frames_per_second <= 27
    assert 0.7 * clip_kbit <= rate.kbit_per_second <= 1.3 * clip_kbit
    assert (params.width, params.height, params.frameRate, params.videoCodec) == (640, 360, 25, 96)


def test_stop_from_inside_a_callback(sim):
    frames = []
    holder = {}

    def on_frame(frame):
        frames.append(frame)
        if len(frames) == 5:
            holder["client"].stop()
            holder["stopped_inside"] = not holder["client"].running

    client = trelvik.Client(login=sim.login(0), on_frame=on_frame, frames=True)
    holder["client"] = client
    handle = client.handle
    assert wait_until(lambda: not client.running, 15)
    assert holder.get("stopped_inside")
    # The frames iterator ends, the handle is gone, no frame comes after the stop.
    assert len(list(client.frames(timeout=5))) <= 5  # what was kept, then the end
    time.sleep(0.5)
    assert len(frames) == 5
    assert lib.NET_GetClientParam(handle, ctypes.byref(trelvik.records.ClientParam())) == 0


@pytest.mark.parametrize("callback", ["on_frame", "on_message", "on_picture"])
def test_a_callback_that_raises_is_logged_and_the_stream_goes_on(sim, caplog, callback):
    calls = []

    def raising(*arguments):
        calls.append(arguments)
        raise ValueError(f"host fault {len(calls)}")

    caplog.set_level(logging.ERROR, logger="trelvik")
    with trelvik.Client(login=sim.login(0), frames=True, queue_size=1000,
                        **{callback: raising}) as client:
        video, _ = collect(client, 50, 0)
    assert len(video) >= 50  # the stream went on after the first exception
    assert calls
    faults = [r for r in caplog.records if r.name == "trelvik" and r.exc_info]
    assert faults, "the exception was not logged"
    assert faults[0].exc_info[0] is ValueError
    assert "host fault 1" in caplog.text


def test_nothing_is_left_after_with(sim):
    with pytest.raises(RuntimeError):
        with trelvik.Client(login=sim.login(0)) as client:
            client.wait_connected(10)
            handle = client.handle
            raise RuntimeError("leaves the block")
    assert not client.running and client.handle is None
    assert lib.NET_GetClientParam(handle, ctypes.byref(trelvik.records.ClientParam())) == 0
    from trelvik import _dispatch
    assert client not in _dispatch.registered()
    with pytest.raises(trelvik.Error) as failure:
        client.link_state
    assert failure.value.reason == trelvik.Reason.BAD_ARGUMENT
    client.stop()  # a second stop does nothing


def test_many_clients_at_once_each_get_their_own_frames(sim):
    counts = {}
    clients = []
    for stream in (0, 1, 10):
        counts[stream] = []
        clients.append(trelvik.Client(login=sim.login(stream),
                                      on_frame=counts[stream].append))
    try:
        assert wait_until(lambda: all(len(c) >= 30 for c in counts.values()), 15)
    finally:
        for c in clients:
            c.stop()
    assert {f.codec for f in counts[10] if f.kind == FrameKind.VIDEO} == {trelvik.VideoCodec.H265}
    assert {f.kind for f in counts[1]} == {FrameKind.VIDEO}  # stream 1 carries no sound
    assert {f.codec for f in counts[0] if f.kind == FrameKind.VIDEO} == {trelvik.VideoCodec.H264}
