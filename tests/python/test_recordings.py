"""Record search and day status against the simulator's command port, whose catalogue holds
10-second recordings of channel 0, back to back over the two hours before it started, device
file types 2, 5, 46 and 47 in turn. The host runs in UTC, so the device's times are the host's."""
import datetime
import os
import time

import pytest

import trelvik
from trelvik import PlaybackSpeed, Recorder
from trelvik.search import seconds

os.environ["TZ"] = "UTC0"
time.tzset()

# Device file type (name part B) to the selector the search gives back.
SELECTOR_OF_TYPE = {2: 1, 5: 2, 46: 128, 47: 16}
DAY = 86400


@pytest.fixture(scope="module")
def recorder(sim):
    return Recorder("127.0.0.1", sim.command_port)


@pytest.fixture(scope="module")
def catalogue(recorder):
    """Every recording of channel 0."""
    now = int(time.time())
    found = recorder.search(now - 3 * 3600, now + 60, max_entries=2000)
    assert found.complete and len(found) >= 700, (len(found), found.total)
    return found


def test_search_gives_back_to_back_recordings_with_names_times_types_and_sizes(recorder):
    start = int(time.time()) - 3600
    found = recorder.search(start, start + 60)
    assert 6 <= len(found) == found.total
    for recording in found:
        _, kind, name_start, name_end = map(int, recording.name.split("_"))
        assert (name_start, name_end) == (recording.start, recording.end)
        assert recording.duration == 10
        assert recording.record_type == SELECTOR_OF_TYPE[kind]
        assert recording.name_part_b == kind
        assert recording.size > 0
        assert recording.start <= start + 60 and recording.end > start  # overlaps the range
        assert recording.start_time == datetime.datetime.fromtimestamp(recording.start)
    assert [r.start for r in found[1:]] == [r.end for r in found[:-1]]
    assert {r.record_type for r in found} == set(SELECTOR_OF_TYPE.values())


@pytest.mark.parametrize("selector,alternative,types", [
    (0, False, {1, 2, 128, 16}),  # any other selector: every type
    (1, False, {1}),
    (2, False, {2}),
    (3, False, {1, 2}),  # the device's type 45 matches its types 2 and 5
    (16, False, {16}),
    (128, True, {128}),  # alternative code 81 of type 46
    (1024, False, set()),  # a type the catalogue does not hold
])
def test_search_by_record_type(recorder, selector, alternative, types):
    start = int(time.time()) - 3600
    found = recorder.search(start, start + 120, record_type=selector,
                            alternative_types=alternative)
    assert {r.record_type for r in found} == types
    if types:
        assert len(found) >= 12 * len(types) // 4


def test_max_entries_bounds_the_list_not_the_total(recorder):
    start = int(time.time()) - 3600
    everything = recorder.search(start, start + 300)
    first = recorder.search(start, start + 300, max_entries=3)
    assert [r.name for r in first] == [r.name for r in everything[:3]]
    assert first.total == everything.total > 3
    assert not first.complete
    assert recorder.search(start, start + 300, max_entries=0).total == everything.total


def test_times_as_datetimes_and_dates():
    assert seconds(datetime.datetime(2024, 3, 1, 8, 30)) == 1709281800  # naive: local (UTC)
    east = datetime.timezone(datetime.timedelta(hours=2))
    assert seconds(datetime.datetime(2024, 3, 1, 10, 30, tzinfo=east)) == 1709281800
    assert seconds(datetime.date(2024, 3, 1)) == 1709251200
    assert seconds(1709281800.9) == 1709281800
    for bad in (-1, 1 << 32):
        with pytest.raises(ValueError):
            seconds(bad)


def test_a_search_by_datetime_equals_one_by_seconds(recorder):
    start = int(time.time()) - 1800
    by_seconds = recorder.search(start, start + 30)
    by_datetime = recorder.search(datetime.datetime.fromtimestamp(start),
                                  datetime.datetime.fromtimestamp(start + 30))
    assert by_seconds == by_datetime and by_seconds


def test_day_status_and_range_status_flag_the_days_with_recordings(recorder, catalogue):
    first_day = (int(time.time()) // DAY - 3) * DAY  # midnight three days ago
    days = 5
    expected = [any(r.start <= d + DAY - 1 and r.end > d for r in catalogue)
                for d in range(first_day, first_day + days * DAY, DAY)]
    assert True in expected and False in expected
    dates = [datetime.date.fromtimestamp(first_day) + datetime.timedelta(days=i)
             for i in range(days)]
    for status in (recorder.day_status, recorder.range_status):
        answer = status(first_day, first_day + days * DAY - 1)
        assert [d.date for d in answer] == dates, status.__name__
        assert [d.has_records for d in answer] == expected, status.__name__
        assert {d.channel for d in answer} == {0}


def test_range_status_tells_nothing_beyond_32_days(recorder):
    start = (int(time.time()) // DAY - 39) * DAY
    answer = recorder.range_status(start, start + 40 * DAY - 1)
    assert len(answer) == 40
    assert all(d.has_records is None for d in answer[32:])
    assert all(isinstance(d.has_records, bool) for d in answer[:32])
    assert len(recorder.range_status(start, start + 40 * DAY - 1, max_days=10)) == 10


def test_ranges_shorter_than_a_day_give_no_days(recorder):
    start = int(time.time()) - 3600
    for status in (recorder.day_status, recorder.range_status):
        assert status(start, start) == []
        assert status(start, start + DAY - 2) == []
        assert len(status(start, start + DAY - 1)) == 1


def test_an_unreachable_device(tmp_path, refusing_port):
    recorder = Recorder("127.0.0.1", refusing_port)
    start = int(time.time()) - 3600
    with pytest.raises(trelvik.Error) as failure:
        recorder.search(start, start + 60)
    assert failure.value.call == "NET_SearchRecordFile"
    with pytest.raises(trelvik.Error) as failure:
        recorder.range_status(start, start + 2 * DAY - 1)
    assert failure.value.call == "NET_SearchRecordStatus2"
    # The per-day status cannot tell a day without recordings from one it could not ask for.
    assert [d.has_records for d in recorder.day_status(start, start + 2 * DAY - 1)] == [False] * 2
    for start_transfer in (lambda: recorder.download("1_2_3_4", tmp_path / "x.mp4"),
                           lambda: recorder.play("1_2_3_4")):
        with pytest.raises(trelvik.Error) as failure:
            start_transfer()
        assert failure.value.call in ("NET_DownloadRecordFileStart", "NET_PlayBackStart")


@pytest.mark.parametrize("speed,factor", [
    (PlaybackSpeed.NORMAL, 1), (PlaybackSpeed.X2, 2), (PlaybackSpeed.X16, 16),
    (PlaybackSpeed.HALF, 0.5), (PlaybackSpeed.SIXTEENTH, 1 / 16),
])
def test_playback_speeds_and_their_factors(speed, factor):
    assert speed.factor == factor
    assert PlaybackSpeed.of(factor) is speed


def test_values_the_records_cannot_hold_are_refused(recorder):
    with pytest.raises(ValueError):
        recorder.search(0, 10, channel=256)
    with pytest.raises(ValueError):
        recorder.download_range(0, 10, "x.mp4")  # 0 would make it a download by name
    with pytest.raises(ValueError):
        recorder.download("x" * 128, "x.mp4")  # longer than the file name field
    with pytest.raises(ValueError):
        PlaybackSpeed.of(3)
    with pytest.raises(TypeError):
        Recorder("127.0.0.1")  # no command port
    assert "pw" not in repr(Recorder("127.0.0.1", 5000, user="u", password="pw"))
