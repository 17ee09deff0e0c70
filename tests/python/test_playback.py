"""Playback and download of the simulator's recordings (10 s of the 640x360 H.264 clip with
A-law sound each): pictures to callbacks or a window, pause, single pictures, speed, seek, the
end, a lost connection; downloads by name and by time range read back with ffprobe."""
import os
import time

import pytest

import trelvik
from trelvik import Message, PlaybackSpeed, Recorder
from conftest import Later, Simulator, probe, wait_until

os.environ["TZ"] = "UTC0"
time.tzset()


@pytest.fixture(scope="module")
def recorder(sim):
    return Recorder("127.0.0.1", sim.command_port)


def recording_of(recorder, minutes_ago=60):
    start = int(time.time()) - minutes_ago * 60
    found = recorder.search(start, start + 1)
    assert found, "no recording in the catalogue"
    return found[0]


@pytest.fixture
def recording(recorder):
    return recording_of(recorder)


@pytest.fixture
def cutting_sim():
    """A simulator whose command port closes each connection after 150 media frames (video and
    sound: about 3 s of a recording)."""
    s = Simulator("--fault", "command-close=150")
    yield s
    s.stop()


def pictures_during(pictures, seconds):
    before = len(pictures)
    time.sleep(seconds)
    return len(pictures) - before


def test_playback_without_a_window_pauses_steps_and_speeds_up(recorder, recording, tmp_path):
    pictures = []
    with recorder.play(recording, on_picture=pictures.append) as playback:
        playback.wait_started(10)
        assert wait_until(lambda: len(pictures) >= 10, 10), "no pictures"
        assert (pictures[0].width, pictures[0].height) == (640, 360)
        playback.snapshot(tmp_path / "shot.png", timeout=5)
        assert probe(tmp_path / "shot.png", "stream=width,height") == "640,360"
        playback.pause()
        time.sleep(0.1)  # a picture on its way
        assert pictures_during(pictures, 0.4) == 0, "paused"
        for _ in range(3):
            before = len(pictures)
            playback.step()
            assert wait_until(lambda: len(pictures) > before, 2), "no picture for the step"
            assert pictures_during(pictures, 0.15) == 0
            assert len(pictures) == before + 1, "one picture per step"
        playback.resume()
        normal = pictures_during(pictures, 0.8)
        playback.set_speed(PlaybackSpeed.X4)
        time.sleep(0.3)
        fast = pictures_during(pictures, 0.8)
        assert normal >= 12 and fast > 2 * normal, (normal, fast)
        playback.set_speed(PlaybackSpeed.of(1 / 16))
        with pytest.raises(ValueError):
            playback.set_speed(5)  # no such speed


def test_seek_and_the_end_after_everything_was_shown(recorder, recording):
    messages, pictures = [], []
    with recorder.play(recording, on_picture=pictures.append,
                       on_message=lambda code, parameter: messages.append(code)) as playback:
        playback.wait_started(10)
        assert wait_until(lambda: len(pictures) >= 5, 10)
        playback.seek(8)  # the last 2 of the 10 seconds
        playback.wait_end(timeout=10)
        assert playback.ended
    assert messages[0] == Message.PLAYBACK_STARTED and messages[-1] == Message.PLAYBACK_END
    assert Message.PLAYBACK_LOST not in messages
    assert 50 <= len(pictures) < 150, "the seek skipped most of the 250 pictures"


def test_playback_from_a_start_position_by_file_name(recorder, recording):
    with recorder.play(recording.name, start_position=9, pictures=True) as playback:
        playback.wait_end(timeout=10)
    # Stopped, the iterator gives what it kept and ends: about the last second's pictures.
    pictures = list(playback.pictures(timeout=1))
    assert 10 <= len(pictures) <= 40


def test_a_playback_picture_carries_its_time_in_the_stream(recorder, recording):
    times = []
    with recorder.play(recording, start_position=3,
                       on_picture=lambda picture: times.append(picture.time)) as playback:
        playback.wait_started(timeout=10)
        playback.set_speed(PlaybackSpeed.X16)
        playback.wait_end(timeout=20)
    # The simulator stamps each frame with its time in the recording (40 ms apart), and the
    # first frame it sends after the seek to 3 s is at 3 s: wall-clock times would be ~1.8e9.
    assert len(times) > 100
    assert times[0] == pytest.approx(3.0, abs=0.05)
    assert times[-1] == pytest.approx(recording.duration - 0.04, abs=0.05)
    steps = [round(b - a, 3) for a, b in zip(times, times[1:])]
    assert set(steps) == {0.04}, "every picture once, in stream order"


def test_playback_in_a_window_draws_the_pictures(recorder, recording, x11):
    draws = []

    def on_draw(pixels):
        draws.append((pixels.shape, int(pixels[::16, ::16, :3].max())))

    with recorder.play(recording, window=x11.window(0), on_draw=on_draw) as playback:
        assert wait_until(lambda: len(draws) >= 10, 10), "nothing was drawn"
        playback.refresh_window()
    assert {shape for shape, _ in draws} == {(360, 640, 4)}
    assert max(lit for _, lit in draws) > 0, "only black pictures"


def test_a_lost_connection_ends_the_playback_with_an_error(cutting_sim):
    recorder = Recorder("127.0.0.1", cutting_sim.command_port)
    messages = []
    with recorder.play(recording_of(recorder), on_message=lambda c, p: messages.append(c)) as pb:
        with pytest.raises(trelvik.Error) as failure:
            pb.wait_end(timeout=15)
    assert "lost" in str(failure.value)
    assert Message.PLAYBACK_LOST in messages and Message.PLAYBACK_END not in messages


@pytest.mark.parametrize("stopper", ["on_message", "on_picture"])
def test_stop_from_inside_a_callback_ends_the_playback(recorder, recording, stopper):
    calls = {"on_message": [], "on_picture": []}
    holder = Later()

    def callback(name):
        def record(*arguments):
            calls[name].append(arguments[0])
            if name == stopper and len(calls[name]) == 1:
                holder.get().stop()
        return record

    playback = recorder.play(recording, on_message=callback("on_message"),
                             on_picture=callback("on_picture"))
    holder.set(playback)
    assert wait_until(lambda: not playback.running, 10)
    time.sleep(0.3)
    counts = {name: len(made) for name, made in calls.items()}
    time.sleep(0.5)
    assert {name: len(made) for name, made in calls.items()} == counts, "callbacks after the stop"
    assert len(calls[stopper]) == 1
    if stopper == "on_message":
        assert calls["on_message"] == [Message.PLAYBACK_STARTED]


def frames_of(path):
    return int(probe(path, "stream=nb_read_frames", count_frames=True))


@pytest.mark.parametrize("by", ["recording", "name"])
def test_download_by_name_with_the_progress_iterator(recorder, recording, tmp_path, by):
    path = tmp_path / "new" / "folder" / "by_name.mp4"
    download = recorder.download(recording if by == "recording" else recording.name, path)
    percents = list(download.progress(timeout=20))
    assert not download.running and download.done  # stopped at the end: the file is complete
    assert len(percents) > 10 and percents[-1] == 100 and download.percent == 100
    assert percents == sorted(set(percents)), "percentages only rise"
    assert frames_of(path) == 250  # 10 s at 25 frames per second
    assert abs(float(probe(path, "format=duration")) - 10.0) < 0.2
    assert probe(path, "stream=codec_name", stream="a:0")  # the sound came along


def test_download_by_time_range_with_a_progress_callback(recorder, recording, tmp_path):
    seen, messages = [], []
    path = tmp_path / "range.mp4"
    download = recorder.download_range(recording.start + 5, recording.start + 25, path,
                                       on_progress=seen.append,
                                       on_message=lambda code, p: messages.append(code))
    assert download.wait(timeout=20) == str(path)
    assert not download.running
    assert seen == sorted(set(seen)) and seen[-1] == 100 and len(seen) > 10
    assert messages[0] == Message.DOWNLOAD_STARTED and messages[-1] == Message.DOWNLOAD_DONE
    assert frames_of(path) == 500  # 20 s over three recordings


def finish_failing(download, wait, timeout):
    """Waits for a download's end through the iterator or wait(); the trelvik.Error it raises."""
    with pytest.raises(trelvik.Error) as failure:
        if wait == "iterator":
            for _ in download.progress(timeout=timeout):
                pass
        else:
            download.wait(timeout=timeout)
    return failure.value


@pytest.mark.parametrize("wait", ["iterator", "wait"])
def test_a_lost_connection_fails_the_download_and_keeps_what_arrived(cutting_sim, tmp_path, wait):
    recorder = Recorder("127.0.0.1", cutting_sim.command_port)
    path = tmp_path / "cut.mp4"
    download = recorder.download(recording_of(recorder), path)
    failure = finish_failing(download, wait, 15)
    assert "lost" in str(failure)
    assert download.lost and not download.done and not download.running
    assert 25 < frames_of(path) < 150, "a playable part"


@pytest.mark.parametrize("wait", ["iterator", "wait"])
def test_a_download_that_writes_no_file_raises(recorder, recording, tmp_path, wait):
    (tmp_path / "a-file").write_bytes(b"")
    path = tmp_path / "a-file" / "clip.mp4"  # its folder is a file: nothing can be written
    download = recorder.download(recording, path)
    assert str(path) in str(finish_failing(download, wait, 20))
    assert not download.running and not path.exists()


def test_stop_from_inside_the_progress_callback(recorder, recording, tmp_path):
    seen = []
    holder = Later()

    def on_progress(percent):
        seen.append(percent)
        holder.get().stop()

    download = recorder.download_range(recording.start, recording.start + 60,
                                       tmp_path / "stopped.mp4", on_progress=on_progress)
    holder.set(download)
    assert wait_until(lambda: not download.running, 10)
    time.sleep(0.5)
    assert len(seen) == 1, "progress after the stop"
    assert not download.done
    with pytest.raises(trelvik.Error) as failure:
        for _ in download.progress(timeout=1):  # what arrived, then the stop
            pass
    assert "stopped" in str(failure.value)
