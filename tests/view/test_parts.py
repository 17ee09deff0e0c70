"""The viewer's parts without a browser: the fragmented MP4 that ffprobe reads back, access
units from single NAL units and from whole units alike, the sample times of live cameras with
B-frames and a variable rate (from GStreamer), the device names of the command line,
and the server's refusal of foreign hosts and origins, with no credential in what it serves."""
import http.client
import json
import os
import subprocess
import time

import pytest

import trelvik
from conftest import SIM_PASSWORD, SIM_USER, probe, view_arguments
from trelvik import FrameKind, nal_units
from trelvik_view import archive as archive_module
from trelvik_view import fmp4
from trelvik_view.archive import MAX_FETCHES_KEPT, Archive, ArchiveError
from trelvik_view.__main__ import listen_notice
from trelvik_view.devices import parse_devices
from trelvik_view.server import is_loopback

CLIPS = [
    # clip, codec, codec string, width, height
    ("h264_640x360.h264", fmp4.H264, "avc1.64001E", 640, 360),
    ("h264_1920x1080.h264", fmp4.H264, "avc1.640028", 1920, 1080),
    ("h265_640x360.h265", fmp4.H265, "hvc1.1.6.L63.90", 640, 360),
    ("h265_1920x1080.h265", fmp4.H265, "hvc1.1.6.L120.90", 1920, 1080),
]
CLIP_SECONDS = 10  # the simulator's recordings: its 10 s clip


def mux(calls, codec, times=None):
    """The fragmented MP4 of a sequence of live-path calls, as the live stream makes it, and the
    presentation times of the units it holds. times: each call's (presentation s, arrival s,
    frame rate); by default 25 pictures a second."""
    joiner, sets, writer, out = fmp4.AccessUnits(codec), {}, None, []
    timeline, units, muxed = fmp4.Timeline(), [], []
    for i, data in enumerate(calls):
        unit = joiner.add(data)
        if unit is None:
            continue
        units.append(unit)
        sets.update(unit.parameter_sets)
        if writer is None:
            if not unit.key or not fmp4.StreamFormat.complete(codec, sets):
                continue
            writer = fmp4.Fmp4Writer(fmp4.StreamFormat(codec, sets))
            out.append(writer.init_segment())
        n = len(units)
        presentation, arrival, rate = times[i] if times else (1 + n / 25, 1 + n / 25, 25)
        muxed.append(presentation)
        out.append(writer.fragment(unit, timeline.next(presentation, arrival, rate)))
    return b"".join(out), writer, units, muxed


def access_unit_calls(units, codec):
    """Whole access units per call: parameter sets before their key frame, then the slices."""
    calls = []
    for unit in units:
        sets = b"".join(b"\0\0\0\1" + nal for _, nal in sorted(unit.parameter_sets.items()))
        delimiter = b"\0\0\0\1" + (b"\x46\x01\x50" if codec == fmp4.H265 else b"\x09\xf0")
        calls.append(delimiter + sets + b"".join(b"\0\0\0\1" + nal for nal in unit.nals))
    return calls


@pytest.mark.parametrize("clip,codec,codec_string,width,height", CLIPS)
def test_fragments_read_back_whole(clip_dir, tmp_path, clip, codec, codec_string, width,
                                   height):
    with open(os.path.join(clip_dir, clip), "rb") as f:
        data = f.read()
    single, writer, units, _ = mux([b"\0\0\0\1" + nal for nal in nal_units(data)], codec)
    assert writer.format.codec_string == codec_string
    assert (writer.format.width, writer.format.height) == (width, height)
    # Whole access units (with delimiters) give the very same file.
    whole, _, _, _ = mux(access_unit_calls(units, codec), codec)
    assert whole == single
    path = tmp_path / "live.mp4"
    path.write_bytes(single)
    frames = int(probe(os.path.join(clip_dir, clip), "stream=nb_read_frames", count_frames=True))
    assert int(probe(path, "stream=nb_read_frames", count_frames=True)) == frames
    assert probe(path, "stream=width,height") == f"{width},{height}"
    assert abs(shown_seconds(path) - frames / 25) < 0.05
    # Every picture decodes without an error.
    assert decode_errors(path) == ""


def test_decode_check_flags_broken_samples_not_close_pictures(clip_dir, tmp_path):
    # Pictures 18 ms apart (a sender's clock that moved) make a sound file; a garbled slice
    # header does not.
    with open(os.path.join(clip_dir, "h264_640x360.h264"), "rb") as f:
        calls = [b"\0\0\0\1" + nal for nal in nal_units(f.read())]
    joiner, pictures, times = fmp4.AccessUnits(fmp4.H264), 0, []
    for data in calls:
        pictures += joiner.add(data) is not None
        t = 1000 + pictures * 0.04 - (0.022 if pictures > 30 else 0)
        times.append((t, t, 25))
    data, _, _, muxed = mux(calls, fmp4.H264, times)
    assert sorted(round((b - a) * 1000) for a, b in zip(muxed, muxed[1:]))[:2] == [18, 40]
    path = tmp_path / "close.mp4"
    path.write_bytes(data)
    assert decode_errors(path) == ""
    # Zero the slice header of the 40th fragment's picture (after its mdat header, the unit's
    # length and its NAL header).
    broken, pos, fragments = bytearray(data), 0, 0
    while True:
        size, kind = int.from_bytes(broken[pos:pos + 4], "big"), broken[pos + 4:pos + 8]
        fragments += kind == b"mdat"
        if fragments == 40:
            break
        pos += size
    assert broken[pos + 12] & 0x1F == 1  # a slice
    broken[pos + 13:pos + 17] = bytes(4)
    path.write_bytes(bytes(broken))
    assert decode_errors(path) != ""


def capture(url, pictures, timeout=20):
    """The first `pictures` video frames the library hands over from a camera."""
    frames = []
    client = trelvik.Client(url, on_frame=lambda f: frames.append(f))
    try:
        deadline = time.monotonic() + timeout
        while sum(f.kind == FrameKind.VIDEO for f in frames) < pictures:
            assert time.monotonic() < deadline, f"{len(frames)} frames in {timeout} s"
            time.sleep(0.1)
    finally:
        client.stop()
    return [f for f in frames if f.kind == FrameKind.VIDEO][:pictures]


def decode_errors(path):
    """What ffmpeg reports while it decodes every picture ("" when all decode). The frames keep
    their own times (no rate conversion, the stream's time base): converted to a fixed output
    rate, two pictures closer than one output tick would collide in the null muxer, which is no
    fault of the file."""
    decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-fps_mode", "passthrough",
                              "-enc_time_base", "-1", "-f", "null", "-"],
                             capture_output=True, text=True)
    return decoded.stderr if decoded.returncode == 0 else f"exit {decoded.returncode}: " + \
        decoded.stderr


def packets(path, entries="pts,dts"):
    """(pts, dts) in ticks of each packet in decode order, as ffprobe reads them."""
    lines = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            f"packet={entries}", "-of", "csv=p=0", str(path)], check=True,
                           capture_output=True, text=True).stdout.split()
    return [tuple(int(v) for v in line.split(",")) for line in lines]


def shown_seconds(path):
    """From the first picture shown to the end of the last, as ffprobe reads the packets (its
    stream duration counts from decode time 0, which a live stream does not start at)."""
    read = packets(path, "pts,duration")
    start = min(p for p, _ in read)
    assert float(probe(path, "format=start_time")) == pytest.approx(start / fmp4.TIMESCALE)
    return (max(p + d for p, d in read) - start) / fmp4.TIMESCALE


@pytest.mark.parametrize("source,reordered", [("h264-bframes", True), ("h264-variable", False)])
def test_live_fragments_keep_the_cameras_times(live_camera, tmp_path, source, reordered):
    # GStreamer's encoders as cameras: 2 B-frames (pictures come out of presentation order), and
    # a rate that changes between 25 and about 8 pictures a second.
    camera = live_camera(source)
    frames = capture(camera.url, 100)
    data, writer, _, muxed = mux([f.data for f in frames], fmp4.H264,
                                 [(f.presentation_time, f.time, f.frame_rate) for f in frames])
    assert len(muxed) > 80 and all(t > 0 for t in muxed)
    path = tmp_path / "live.mp4"
    path.write_bytes(data)
    read = packets(path)
    assert len(read) == len(muxed)
    assert int(probe(path, "stream=nb_read_frames", count_frames=True)) == len(muxed)
    # Decode times rise; each picture shows at its camera's presentation time.
    dts = [d for _, d in read]
    assert all(b > a for a, b in zip(dts, dts[1:]))
    assert all(p >= d for p, d in read)
    pts = [p - read[0][0] for p, _ in read]
    expected = [round((t - muxed[0]) * fmp4.TIMESCALE) for t in muxed]
    assert all(abs(a - b) <= 1 for a, b in zip(pts, expected)), list(zip(pts, expected))[:12]
    assert (sorted(pts) != pts) == reordered
    # The camera's own spacing (ms) is kept: 25 a second, and about 8 in the thin seconds.
    gaps = [round((b - a) * 1000 / fmp4.TIMESCALE) for a, b in zip(sorted(pts), sorted(pts)[1:])]
    assert min(gaps) > 0 and gaps.count(40) >= 0.5 * len(gaps), gaps
    assert (120 in gaps) != reordered, gaps
    # The whole lasts from the first picture to the end of the last.
    span = (max(muxed) - min(muxed)) + 0.04
    assert abs(shown_seconds(path) - span) < 0.09
    assert decode_errors(path) == ""


@pytest.mark.parametrize("name,presentations,arrivals,decode,offsets,durations", [
    # In order: decode times trail by the reorder depth, offsets stay even.
    ("steady", [0, .04, .08, .12, .16, .2], None,
     [-.08, -.04, 0, .04, .08, .12], [.08] * 6, [.04] * 6),
    # B-frames: I P B B P B B, decoded in rising order, shown at their own times.
    ("b-frames", [0, .12, .04, .08, .24, .16, .2], None,
     [-.08, -.04, 0, .04, .08, .12, .16], [.08, .16, .04, .04, .16, .04, .04], [.04] * 7),
    # The rate drops from 25 to about 8 a second: decode steps and durations follow.
    ("variable", [0, .04, .08, .12, .16, .2, .32, .44, .56, .68, .8], None,
     [-.08, -.04, 0, .04, .08, .12, .16, .2, .32, .44, .56],
     [.08] * 6 + [.16] + [.24] * 4, [.04] * 7 + [.12] * 4),
    # No presentation time: the arrival times it came at.
    ("arrival", [None] * 6, [5, 5.1, 5.2, 5.3, 5.4, 5.5],
     [-.08, -.04, 0, .1, .2, .3], [.08, .14, .2, .2, .2, .2], [.04] * 2 + [.1] * 4),
    # The sender's clock jumps back: the timeline goes on after the newest picture.
    ("clock reset", [100, 100.04, 100.08, 100.12, 100.16, 100.2, 10, 10.04], None,
     [-.08, -.04, 0, .04, .08, .12, .16, .2], [.08] * 8, [.04] * 8),
])
def test_timeline(name, presentations, arrivals, decode, offsets, durations):
    timeline = fmp4.Timeline()
    arrivals = arrivals or [1 + i * .04 for i in range(len(presentations))]
    times = [timeline.next(0 if p is None else p + 1000, a, 25)
             for p, a in zip(presentations, arrivals)]
    ms = fmp4.TIMESCALE // 1000
    assert [round((t.decode - fmp4.START_TICKS) / ms) for t in times] == \
        [round(d * 1000) for d in decode]
    assert [round(t.offset / ms) for t in times] == [round(o * 1000) for o in offsets]
    assert [round(t.duration / ms) for t in times] == [round(d * 1000) for d in durations]
    # No decode step is longer than the sample before it lasts (a browser takes that for a
    # break in the stream).
    assert all(b.decode - a.decode <= a.duration for a, b in zip(times, times[1:]))


def test_access_units_wait_for_their_slice():
    joiner = fmp4.AccessUnits(fmp4.H264)
    sps, pps, sei = b"\x67\x64\x00\x1e\xac", b"\x68\xee\x3c\x80", b"\x06\x05\x01\x80"
    idr, p = b"\x65\x88\x84\x21", b"\x41\x9a\x02\x80"
    assert joiner.add(b"\0\0\0\1" + sps) is None
    assert joiner.add(b"\0\0\1" + pps + b"\0\0\0\1\x09\xf0") is None
    assert joiner.add(b"\0\0\0\1" + sei) is None
    unit = joiner.add(b"\0\0\0\1" + idr)
    assert unit.key and unit.nals == [sei, idr]
    assert unit.parameter_sets == {7: sps, 8: pps}
    unit = joiner.add(b"\0\0\0\1" + p)
    assert not unit.key and unit.nals == [p] and unit.parameter_sets == {}
    assert joiner.add(b"") is None


@pytest.mark.parametrize("spec,expected", [
    ("10.0.0.5", ("10.0.0.5", 554, (0,), "10.0.0.5:554")),
    ("10.0.0.5:8554/1", ("10.0.0.5", 8554, (1,), "10.0.0.5:8554")),
    ("cam.local:554/0,10,11", ("cam.local", 554, (0, 10, 11), "cam.local:554")),
    ("rtsp://admin:secret@10.0.0.5/Streaming/101", ("", 554, (0,), "rtsp://10.0.0.5/Streaming/101")),
])
def test_device_names(spec, expected):
    device, = parse_devices([spec], "admin", "secret", 80)
    assert (device.host, device.rtsp_port, device.streams, device.name) == expected
    assert "secret" not in json.dumps(device.describe()) and "secret" not in repr(device)


@pytest.mark.parametrize("spec", ["", "10.0.0.5:99999", "10.0.0.5/a", "http://x/", "a b"])
def test_bad_device_names(spec):
    with pytest.raises(ValueError):
        parse_devices([spec])


@pytest.mark.parametrize("host,loopback", [
    ("127.0.0.1", True), ("127.8.9.1", True), ("localhost", True), ("::1", True),
    ("[::1]", True), ("0.0.0.0", False), ("10.0.0.5", False), ("example.org", False)])
def test_loopback_names(host, loopback):
    assert is_loopback(host) == loopback
    # Only another address than loopback gets the line that says so.
    notice = listen_notice(host)
    assert (notice is None) == loopback
    assert loopback or host in notice and "other machines" in notice


def request(server, method, path, headers=None, body=None):
    address = server.url.split("//", 1)[1].rstrip("/")
    connection = http.client.HTTPConnection(address, timeout=20)
    connection.request(method, path, body=body, headers=headers or {})
    answer = connection.getresponse()
    return answer.status, answer.read()


def test_foreign_hosts_and_origins_are_refused(simulator_factory, view_factory):
    sim = simulator_factory()
    server = view_factory(*view_arguments(sim))
    own = server.url.split("//", 1)[1].rstrip("/")
    status, body = request(server, "GET", "/api/devices")
    assert status == 200 and json.loads(body)["devices"][0]["recordings"]
    # A name that only points at loopback (DNS rebinding) and another site's page are refused.
    assert request(server, "GET", "/api/devices", {"Host": "attacker.example"})[0] == 403
    image = json.dumps({"brightness": 1}).encode()
    assert request(server, "POST", "/api/device/0/image",
                   {"Origin": "http://attacker.example", "Content-Type": "application/json"},
                   image)[0] == 403
    websocket = {"Origin": "http://attacker.example", "Connection": "Upgrade",
                 "Upgrade": "websocket", "Sec-WebSocket-Version": "13",
                 "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="}
    assert request(server, "GET", "/ws/live/0-0", websocket)[0] == 403
    websocket["Origin"] = f"http://{own}"
    assert request(server, "GET", "/ws/live/0-0", websocket)[0] == 101
    # Nothing the page can read carries the device's password.
    for path in ("/", "/api/devices", "/api/device/0/info", "/page/app.js", "/page/live.js",
                 "/page/archive.js"):
        status, body = request(server, "GET", path)
        assert status == 200, path
        assert SIM_PASSWORD.encode() not in body, path


def wait_fetched(archive, fetch, timeout=30):
    deadline = time.monotonic() + timeout
    while not (fetch.done or fetch.error):
        assert time.monotonic() < deadline, "the fetch did not end"
        time.sleep(0.05)
    assert fetch.done, fetch.error


def test_archive_keeps_its_disk_and_memory_bounded(simulator_factory, tmp_path, monkeypatch):
    sim = simulator_factory()
    device, = parse_devices([f"127.0.0.1:{sim.rtsp_port}"], SIM_USER, SIM_PASSWORD, 0,
                            sim.command_port)
    bare, = parse_devices(["127.0.0.1:1"], command_port=0)
    bare.id = 1
    archive = Archive([device, bare], str(tmp_path), lambda device_id: None)
    now = int(time.time())
    found = archive.day(0, 0, now - 7200, now)["recordings"]
    assert len(found) > MAX_FETCHES_KEPT + 2
    fetches = []
    for recording in found[:MAX_FETCHES_KEPT + 2]:
        fetches.append(archive.fetch(0, 0, recording["name"]))
        wait_fetched(archive, fetches[-1])
    # The oldest finished fetches went; the newest stay, each a whole recording.
    kept = sorted(os.listdir(tmp_path))
    assert kept == sorted(os.path.basename(f.path) for f in fetches[-MAX_FETCHES_KEPT:])
    assert abs(float(probe(fetches[-1].path, "format=duration")) - CLIP_SECONDS) < 0.5
    # The same recording again is the same fetch.
    assert archive.fetch(0, 0, found[MAX_FETCHES_KEPT + 1]["name"]) is fetches[-1]
    # Picture bytes: the oldest leave once the cache holds more than its bound.
    answer = archive.pictures(0, 0, now - 7200, now)
    sizes = [len(archive.picture(answer["token"], i)) for i in range(3)]
    monkeypatch.setattr(archive_module, "PICTURE_CACHE_BYTES", sum(sizes[1:3]))
    archive._picture_bytes.clear()
    archive._picture_total = 0
    for i in range(3):
        archive.picture(answer["token"], i)
    assert list(archive._picture_bytes) == [(answer["token"], 1), (answer["token"], 2)]
    # What cannot be asked is an ArchiveError that says why.
    with pytest.raises(ArchiveError, match="no command port"):
        archive.day(1, 0, now - 60, now)
    with pytest.raises(ArchiveError, match="no recording"):
        archive.fetch(0, 0, "9_9_9_9")
    with pytest.raises(ArchiveError, match="no such picture"):
        archive.picture(answer["token"], 10 ** 6)
