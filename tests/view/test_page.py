"""The viewer's page in headless Chromium against the simulator: live video, the day bar of a
known catalogue, playback and download of a recording, pictures, device settings, and a device
that stops. Each test writes a screenshot of its view."""
import base64
import datetime
import os
import subprocess
import time
import urllib.request
import zoneinfo

import numpy
import pytest
from PIL import Image

import trelvik
from conftest import SIM_PASSWORD, SIM_USER, probe, view_arguments

# The browser's zone differs from the server's (UTC) so that the page's own zone is seen used.
BROWSER_ZONE = "Asia/Kolkata"
CLIP_SECONDS = 10  # the simulator's clips, and so its recordings, last 10 s
CATALOGUE_HOURS = 1


def use_zone(browser):
    browser.call("Emulation.setTimezoneOverride", session=True, timezoneId=BROWSER_ZONE)


def clip_picture(clip, size):
    """The clip's first picture scaled to size, as an RGB array (ffmpeg decodes it)."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", clip, "-frames:v", "1", "-vf",
                          f"scale={size[0]}:{size[1]}", "-f", "rawvideo", "-pix_fmt", "rgb24",
                          "-"], check=True, capture_output=True).stdout
    return numpy.frombuffer(raw, numpy.uint8).reshape(size[1], size[0], 3).astype(int)


def region(shot, rect, size):
    left, top, width, height = rect
    crop = Image.open(shot).convert("RGB").crop(
        (round(left), round(top), round(left + width), round(top + height)))
    return numpy.asarray(crop.resize(size)).astype(int)


def assert_shows_clip(shot, rect, clip):
    """The screenshot's region shows the clip's picture (its colour bars), not something else:
    closer to it than to the same picture mirrored."""
    size = (64, 36)
    seen, expected = region(shot, rect, size), clip_picture(clip, size)
    difference = numpy.abs(seen - expected).mean()
    mirrored = numpy.abs(seen - expected[:, ::-1]).mean()
    assert difference < 25, f"mean difference {difference:.1f} from the clip's picture"
    assert difference * 3 < mirrored, (difference, mirrored)


def open_page(browser, server):
    use_zone(browser)
    browser.open(server.url)
    browser.wait_for("window.viewer !== undefined", 20)


def test_live_grid_plays_both_codecs(simulator_factory, view_factory, browser, shots, clip_dir):
    sim = simulator_factory("--auth", "digest")
    server = view_factory(*view_arguments(sim, "0,10"))
    open_page(browser, server)
    # H.264 plays in the <video>: its time advances.
    browser.wait_for("document.querySelector('[data-stream=\"0-0\"] video').currentTime > 0.5",
                     20)
    first = browser.evaluate("document.querySelector('[data-stream=\"0-0\"] video').currentTime")
    browser.wait_for("document.querySelector('[data-stream=\"0-0\"] video').currentTime > "
                     f"{first + 1.0}", 10)
    # H.265, which this Chromium cannot decode, comes as decoded pictures and says so.
    assert not browser.evaluate("MediaSource.isTypeSupported('video/mp4; codecs=\"hvc1.1.6.L63.90\"')")
    browser.wait_for("viewerStats['0-10'].pictures >= 3", 20)
    note = browser.evaluate("document.querySelector('[data-stream=\"0-10\"] .note').textContent")
    assert "H.265" in note and "cannot decode" in note
    browser.wait_for("document.querySelector('[data-stream=\"0-0\"] .rate').textContent"
                     ".includes('kbit/s')", 10)
    caption = browser.evaluate("document.querySelector('[data-stream=\"0-0\"] .caption')"
                               ".textContent")
    assert "connected" in caption
    shot = browser.screenshot(os.path.join(shots, "live.png"))
    assert_shows_clip(shot, browser.rect('[data-stream="0-0"] video'),
                      os.path.join(clip_dir, "h264_640x360.h264"))
    assert_shows_clip(shot, browser.rect('[data-stream="0-10"] img'),
                      os.path.join(clip_dir, "h265_640x360.h265"))


@pytest.fixture
def recorder_page(simulator_factory, view_factory, browser):
    """A simulator whose recordings cover the hour before it started, and the page's
    Recordings view on the day of its last recording (in the browser's zone)."""
    before = time.time()
    sim = simulator_factory("--catalogue-hours", str(CATALOGUE_HOURS))
    after = time.time()
    server = view_factory(*view_arguments(sim))
    open_page(browser, server)
    zone = zoneinfo.ZoneInfo(BROWSER_ZONE)
    day = datetime.datetime.fromtimestamp(after - 1, zone).replace(hour=0, minute=0, second=0,
                                                                    microsecond=0)
    browser.evaluate("window.viewer.show('recordings')")
    browser.wait_for(f"document.querySelector('#month .day[data-day=\"{day.day}\"]') !== null", 10)
    # The month marks the days the catalogue covers, in the browser's zone, and no others.
    browser.wait_for("document.querySelector('#month .day.recorded') !== null", 10)
    marked = browser.evaluate("[...document.querySelectorAll('#month .day.recorded')]"
                              ".map(e => Number(e.dataset.day))")
    covered = {datetime.datetime.fromtimestamp(t, zone) for t in
               (before - CATALOGUE_HOURS * 3600 + 1, after - 1)}
    assert set(marked) == {d.day for d in covered if d.month == day.month}
    browser.click(f'#month .day[data-day="{day.day}"]')
    browser.wait_for("document.querySelectorAll('#hour-stretches .stretch').length > 0", 20)
    return sim, (before, after), day


def stretches(browser, bar="#day-stretches"):
    return browser.evaluate(f"""[...document.querySelectorAll('{bar} .stretch')].map(e => {{
        const r = e.getBoundingClientRect();
        return {{start: Number(e.dataset.start), end: Number(e.dataset.end), name: e.dataset.name,
                left: r.left, width: r.width, colour: getComputedStyle(e).backgroundColor}}; }})""")


def test_day_bar_shows_the_catalogue(recorder_page, browser, shots):
    sim, (before, after), day = recorder_page
    shown = stretches(browser)
    browser.screenshot(os.path.join(shots, "recordings.png"))
    day_start = day.timestamp()
    day_end = (day + datetime.timedelta(days=1)).timestamp()
    # The simulator holds back-to-back recordings of its 10 s clip over the hour before it
    # started: the page shows those of this day, as the library's search lists them.
    recorder = trelvik.Recorder("127.0.0.1", sim.command_port, user=SIM_USER,
                                password=SIM_PASSWORD)
    held = sorted(recorder.search(day_start, day_end - 1), key=lambda r: r.start)
    assert [(s["start"], s["end"], s["name"]) for s in shown] == \
        [(r.start, r.end, r.name) for r in held]
    starts = [s["start"] for s in shown]
    assert all(b - a == CLIP_SECONDS for a, b in zip(starts, starts[1:]))
    assert all(s["end"] - s["start"] == CLIP_SECONDS for s in shown)
    # Where the catalogue's first recording starts, and whether that is on this day: a start
    # on this day's midnight (the recordings are back to back) says nothing of it.
    first_from = before - CATALOGUE_HOURS * 3600 - 1
    first_to = after - CATALOGUE_HOURS * 3600
    if first_from >= day_start:  # the catalogue begins on this day
        assert first_from <= starts[0] <= first_to
    elif first_to < day_start:  # it began the day before: the day opens inside a recording
        assert starts[0] < day_start + CLIP_SECONDS
    assert after - 2 * CLIP_SECONDS <= shown[-1]["end"] <= after + 1
    # Each stretch sits where its start falls on the 24-hour bar of the browser's day.
    left, _, width, _ = browser.rect("#day-stretches")
    for s in shown:
        where = left + (max(s["start"], day_start) - day_start) / 86400 * width
        assert abs(s["left"] - where) < 1.0, s
    # Colours follow the record type: the simulator gives its four types in turn.
    colours = [s["colour"] for s in shown]
    assert len(set(colours)) == 4
    assert all(colours[i] == colours[i + 4] for i in range(len(colours) - 4))
    # The hour bar below shows the hour of the last recording, 3600 s across its width.
    hour = stretches(browser, "#hour-stretches")
    left, _, width, _ = browser.rect("#hour-stretches")
    hour_start = datetime.datetime.fromtimestamp(shown[-1]["start"], day.tzinfo).replace(
        minute=0, second=0).timestamp()
    assert [s["name"] for s in hour] == [s["name"] for s in shown
                                         if s["end"] > hour_start and s["start"] < hour_start + 3600]
    for s in hour:
        where = left + (max(s["start"], hour_start) - hour_start) / 3600 * width
        assert abs(s["left"] - where) < 1.0, s


def test_click_plays_and_download_saves(recorder_page, browser, shots):
    sim, _, _ = recorder_page
    last = stretches(browser, "#hour-stretches")[-1]
    browser.click("#hour-stretches .stretch:last-child")
    browser.wait_for("document.getElementById('playback').currentTime > 1.0", 30)
    t = browser.evaluate("document.getElementById('playback').currentTime")
    shown = browser.evaluate("document.getElementById('play-time').textContent")
    zone = zoneinfo.ZoneInfo(BROWSER_ZONE)
    expected = [datetime.datetime.fromtimestamp(last["start"] + t + d, zone).strftime("%H:%M:%S")
                for d in (-1, 0, 1)]
    assert shown in expected, (shown, expected)
    browser.screenshot(os.path.join(shots, "playback.png"))
    # Pause, speed and seek.
    browser.click("#play-pause")
    browser.wait_for("document.getElementById('playback').paused", 5)
    browser.evaluate("(() => { const s = document.getElementById('speed'); s.value = '4';"
                     " s.dispatchEvent(new Event('change')); })()")
    assert browser.evaluate("document.getElementById('playback').playbackRate") == 4
    browser.evaluate("(() => { const s = document.getElementById('seek'); s.value = '7';"
                     " s.dispatchEvent(new Event('input')); })()")
    browser.wait_for("Math.abs(document.getElementById('playback').currentTime - 7) < 0.5", 5)
    browser.click("#play-pause")
    browser.wait_for("document.getElementById('playback').currentTime > 8", 10)
    # The download button saves the recording as an MP4 that ffprobe reads whole.
    browser.click("#download")
    path = browser.wait_download(60)
    browser.wait_for("document.getElementById('download-text').textContent === 'saved'", 10)
    duration = float(probe(path, "format=duration", stream="v:0"))
    assert abs(duration - (last["end"] - last["start"])) < 0.5, duration
    assert probe(path, "stream=codec_name") == "h264"


def test_pictures_of_a_day(simulator_factory, view_factory, browser, shots):
    sim = simulator_factory()
    server = view_factory(*view_arguments(sim))
    open_page(browser, server)
    browser.evaluate("window.viewer.show('pictures')")
    browser.click("#pic-search")
    browser.wait_for("document.querySelectorAll('.thumb img').length > 0 && [...document"
                     ".querySelectorAll('.thumb img')].every(i => i.complete && i.naturalWidth)",
                     30)
    recorder = trelvik.Recorder("127.0.0.1", sim.command_port, user=SIM_USER,
                                password=SIM_PASSWORD)
    day = datetime.datetime.now(zoneinfo.ZoneInfo(BROWSER_ZONE)).replace(
        hour=0, minute=0, second=0, microsecond=0)
    found = recorder.search_pictures((1, 0, int(day.timestamp()),
                                      int((day + datetime.timedelta(days=1)).timestamp()) - 1))
    widths = browser.evaluate("[...document.querySelectorAll('.thumb img')].map(i => i.naturalWidth)")
    assert len(widths) == len(found) > 0
    _, data = recorder.picture(found[0])
    browser.screenshot(os.path.join(shots, "pictures.png"))
    browser.click(".thumb")
    browser.wait_for("document.getElementById('full-image').complete && "
                     "document.getElementById('full-image').naturalWidth > 0", 10)
    # Full size: the picture the device holds, byte for byte.
    full = browser.evaluate("""fetch(document.getElementById('full-image').src)
        .then(r => r.arrayBuffer()).then(b => btoa(String.fromCharCode(...new Uint8Array(b))))""")
    assert base64.b64decode(full) == data
    assert not browser.evaluate("document.getElementById('full').classList.contains('hidden')")


def sim_image_value(sim, name):
    request = urllib.request.Request(f"http://127.0.0.1:{sim.http_port}/vb.htm?get{name}")
    token = base64.b64encode(f"{SIM_USER}:{SIM_PASSWORD}".encode()).decode()
    request.add_header("Authorization", f"Basic {token}")
    with urllib.request.urlopen(request, timeout=10) as answer:
        text = answer.read().decode()
    return int(text.strip().split("=", 1)[1])


def test_device_information_and_sliders(simulator_factory, view_factory, browser, shots):
    sim = simulator_factory()
    server = view_factory(*view_arguments(sim))
    open_page(browser, server)
    browser.evaluate("window.viewer.show('device')")
    browser.wait_for("document.getElementById('info').textContent.includes('Simulated')", 20)
    expected = trelvik.device_info("127.0.0.1", sim.http_port, SIM_USER, SIM_PASSWORD)
    text = browser.evaluate("document.getElementById('info').textContent")
    assert expected.device_name in text and expected.software_version in text
    browser.wait_for("viewerStats['0-0'].link === 'connected'", 20)
    browser.evaluate("""(() => { const i = document.querySelectorAll('#sliders input')[0];
        i.value = '201'; i.dispatchEvent(new Event('input'));
        i.dispatchEvent(new Event('change')); })()""")
    browser.wait_for("document.getElementById('image-state').textContent === 'set'", 20)
    assert sim_image_value(sim, "brightness") == 201
    browser.screenshot(os.path.join(shots, "device.png"))


def test_stopped_device_shows_the_library_reason(simulator_factory, view_factory, browser,
                                                 shots):
    sim = simulator_factory()
    server = view_factory(*view_arguments(sim))
    open_page(browser, server)
    browser.wait_for("viewerStats['0-0'].link === 'connected'", 20)
    sim.stop()
    # The reason changes as the attempts go on (closed by the device, then refused): the tile's
    # state and its reason are read together, once the page shows the reason it holds.
    reason = browser.wait_for(
        "(() => { const s = viewerStats['0-0'];"
        " const t = document.querySelector('[data-stream=\"0-0\"] .state').textContent;"
        " return s.link !== 'connected' && s.reason && t.includes(s.reason) ? s.reason : null;"
        " })()", 60)
    texts = {trelvik.runtime.error_text(r) for r in trelvik.Reason}
    assert reason in texts, reason
    browser.wait_for("viewerStats['0-0'].events.some(e => e.startsWith('link lost'))", 30)
    browser.screenshot(os.path.join(shots, "stopped.png"))
    # A request to the stopped device shows the library's failure in the page too.
    browser.evaluate("window.viewer.show('recordings')")
    browser.wait_for("document.getElementById('rec-error').textContent", 30)


def test_reconnection_is_shown_and_video_goes_on(simulator_factory, view_factory, browser):
    # Every connection of this simulator ends after 3 s of video.
    sim = simulator_factory("--fault", "close=75")
    server = view_factory(*view_arguments(sim))
    open_page(browser, server)
    tile = "viewerStats['0-0']"
    browser.wait_for(f"{tile}.events.some(e => e.startsWith('link lost'))", 30)
    before = browser.evaluate(f"{tile}.fragments")
    browser.wait_for(f"{tile}.events.lastIndexOf('connected') > "
                     f"{tile}.events.findIndex(e => e.startsWith('link lost'))", 30)
    # The video plays on from the new connection's pictures.
    browser.wait_for(f"{tile}.fragments > {before} + 25", 20)
    played = browser.evaluate("document.querySelector('[data-stream=\"0-0\"] video').currentTime")
    browser.wait_for("document.querySelector('[data-stream=\"0-0\"] video').currentTime > "
                     f"{played + 0.5}", 10)
    shown = browser.evaluate("document.querySelector('[data-stream=\"0-0\"] .event').textContent")
    assert "connected" in shown or "link lost" in shown, shown


@pytest.fixture
def gst_camera(clip_dir):
    """GStreamer's RTSP server (a real peer) serving the H.264 clip with Digest authentication;
    its URL with the credentials."""
    script = os.path.join(os.path.dirname(__file__), "..", "peers", "gst_rtsp_server.py")
    process = subprocess.Popen(["/usr/bin/python3", script,
                                os.path.join(clip_dir, "h264_640x360_aac.mp4"), "h264",
                                "digest", "viewer", "gst-secret"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = process.stdout.readline().strip()
    if not port.isdigit():
        process.kill()
        process.wait()
        pytest.skip("GStreamer's RTSP server did not start")
    yield f"rtsp://viewer:gst-secret@127.0.0.1:{port}/clip"
    process.stdin.close()
    process.terminate()
    process.wait(10)


def test_a_camera_by_url_from_a_real_rtsp_server(gst_camera, view_factory, browser, shots,
                                                 clip_dir):
    server = view_factory(gst_camera, "--command-port", "0")
    open_page(browser, server)
    video = "document.querySelector('[data-stream=\"0-0\"] video')"
    browser.wait_for(f"{video}.currentTime > 1.0", 30)
    label = browser.evaluate("document.querySelector('[data-stream=\"0-0\"] b').textContent")
    assert "gst-secret" not in label and label.endswith("/clip")
    shot = browser.screenshot(os.path.join(shots, "live-url.png"))
    assert_shows_clip(shot, browser.rect('[data-stream="0-0"] video'),
                      os.path.join(clip_dir, "h264_640x360.h264"))
    # A camera named by its URL offers live video only.
    assert browser.evaluate("document.querySelector('#recordings .device-select')"
                            ".options.length") == 0


# The page's <video> clock against the wall clock, sampled together in the page.
CLOCKS = "[performance.now() / 1000, document.querySelector('[data-stream=\"0-0\"] video')" \
         ".currentTime]"
WATCH_S = 6  # three cycles of the variable camera's fast and slow seconds


@pytest.mark.parametrize("source", ["h264-bframes", "h264-variable"])
def test_live_camera_plays_at_the_wall_clock_rate(live_camera, view_factory, browser, shots,
                                                  source):
    # GStreamer's RTSP server as the camera: 2 B-frames, or a rate that changes every second
    # between 25 and about 8 pictures a second. Timed by arrival or by a fixed rate, the
    # first shows pictures out of order and the second plays at the wrong pace.
    camera = live_camera(source)
    server = view_factory(camera.url, "--command-port", "0")
    open_page(browser, server)
    video = "document.querySelector('[data-stream=\"0-0\"] video')"
    browser.wait_for(f"{video}.currentTime > 1 && !{video}.paused", 30)
    # Every picture the video presents: its media time and where the test picture's ball is
    # (the centre of its bright pixels).
    browser.evaluate(f"""(() => {{
        const video = {video};
        const canvas = document.createElement("canvas");
        canvas.width = 320;
        canvas.height = 180;
        const context = canvas.getContext("2d", {{willReadFrequently: true}});
        window.presented = [];
        const step = (now, frame) => {{
            context.drawImage(video, 0, 0, 320, 180);
            const pixels = context.getImageData(0, 0, 320, 180).data;
            let x = 0, y = 0, n = 0;
            for (let i = 0; i < pixels.length; i += 4) {{
                if (pixels[i] > 160 && pixels[i + 1] > 160 && pixels[i + 2] > 160) {{
                    x += (i / 4) % 320;
                    y += Math.floor(i / 4 / 320);
                    n++;
                }}
            }}
            window.presented.push([frame.mediaTime, n ? x / n : null, n ? y / n : null]);
            video.requestVideoFrameCallback(step);
        }};
        video.requestVideoFrameCallback(step);
    }})()""")
    wall0, media0 = browser.evaluate(CLOCKS)
    time.sleep(WATCH_S)
    wall1, media1 = browser.evaluate(CLOCKS)
    presented = browser.evaluate("window.presented")
    browser.screenshot(os.path.join(shots, f"live-{source}.png"))
    rate = (media1 - media0) / (wall1 - wall0)
    assert 0.93 < rate < 1.07, f"the video played {rate:.2f} s a second"
    # Nearly all pictures show (25 a second, or 25 and 8 in turn), and in their order: the
    # ball moves on along its path, never back and forth as it does when pictures that come
    # after those they are shown before are shown as they come.
    expected = WATCH_S * (25 if source == "h264-bframes" else (25 + 8) / 2)
    assert len(presented) > 0.8 * expected, (len(presented), expected)
    times = [t for t, _, _ in presented]
    assert all(b > a for a, b in zip(times, times[1:])), times
    ball = [(x, y) for _, x, y in presented if x is not None]
    assert len(ball) > 0.8 * len(presented)
    steps = [(b[0] - a[0], b[1] - a[1]) for a, b in zip(ball, ball[1:])]
    back = sum(1 for a, b in zip(steps, steps[1:]) if a[0] * b[0] + a[1] * b[1] < 0)
    assert back <= 0.05 * len(steps), f"the ball went back {back} times in {len(steps)} steps"
