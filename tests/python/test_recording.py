"""Recording, snapshots, link state, bit rate and stream parameters of a live client, read back
with ffprobe."""
import subprocess

import pytest

import trelvik
from trelvik import FrameKind, LinkState, Message
from conftest import clip, collect, wait_until


def ffprobe(path, entries):
    return subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           entries, "-of", "csv=p=0", path], check=True, capture_output=True,
                          text=True).stdout.strip().splitlines()[0]


@pytest.mark.parametrize("kind,name,wait_for_rate", [
    (trelvik.RecordType.MP4, "rec/live.mp4", False),  # asked for before the link is up
    (trelvik.RecordType.TS, "live.ts", True),  # once the rate is known: starts at once
])
def test_record_and_snapshot_read_back_with_ffprobe(sim, tmp_path, kind, name, wait_for_rate):
    recording, shot = tmp_path / name, tmp_path / "shot.png"
    messages, frames = [], []
    with trelvik.Client(login=sim.login(0), on_message=lambda c, p: messages.append((c, p)),
                        on_frame=frames.append) as client:
        if wait_for_rate:
            assert wait_until(lambda: client.bitrate and client.bitrate.frames_per_second, 15)
        assert client.record(recording, kind) is None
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
