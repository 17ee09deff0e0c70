"""Recording, snapshots, link state, bit rate and stream parameters of a live client, read back
with ffprobe."""
import pytest

import trelvik
from trelvik import FrameKind, LinkState, Message
from conftest import clip, collect, probe, wait_until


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
    assert probe(recording, "stream=codec_name,width,height") == "h264,640,360"
    assert float(probe(recording, "format=duration")) >= 1.5
    assert probe(shot, "stream=width,height") == "640,360"


@pytest.mark.parametrize("request_name,call", [
    ("snapshot", "NET_ClientCapturePicture"),
    ("record", "NET_ClientStartRecord"),
])
def test_a_file_in_a_folder_that_cannot_be_made_raises(sim, tmp_path, request_name, call):
    blocker = tmp_path / "file"
    blocker.write_text("")
    with trelvik.Client(login=sim.login(0), frames=True, queue_size=1000) as client:
        collect(client, 30, 0)
        # Once the rate is known a recording starts at once, so its failure shows in the call.
        assert wait_until(lambda: client.bitrate and client.bitrate.frames_per_second, 15)
        with pytest.raises(trelvik.Error) as failure:
            getattr(client, request_name)(blocker / "out.mp4")
    assert failure.value.call == call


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


def test_a_recording_goes_on_in_a_new_file_after_a_reconnection(simulator_factory, tmp_path):
    sim = simulator_factory("--fault", "close=150")  # each connection ends after 6 s of video
    messages = []
    trelvik.set_wait_time(2, -1, 0)  # reconnect 3 s after a loss, without limit
    try:
        with trelvik.Client(login=sim.login(1),
                            on_message=lambda c, p: messages.append((c, p))) as client:
            client.record(tmp_path / "live.mp4")
            assert wait_until(lambda: any(c == Message.RECORD_NEXT_FILE for c, _ in messages),
                              30), messages
            second = tmp_path / "live-2.mp4"
            assert wait_until(lambda: second.exists() and second.stat().st_size > 50000, 10)
            client.stop_record()
    finally:
        trelvik.set_wait_time()
    next_file = [p for c, p in messages if c == Message.RECORD_NEXT_FILE][0]
    assert next_file == str(tmp_path / "live-2.mp4")
    for path in (tmp_path / "live.mp4", next_file):
        assert probe(path, "stream=codec_name") == "h264"
