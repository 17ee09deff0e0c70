"""What a device keeps, for the page: the recorded days of a month, the recordings of a day,
recordings fetched into local MP4 files (to play in the page and to save), the pictures of a
day, and the device's information and image parameters.

Every call of the library here blocks, so the server runs them on its thread pool. The page
names recordings and pictures by what an earlier search returned; the records themselves stay
here. A failure of the library becomes ArchiveError with the library's reason text.
"""
import collections
import contextlib
import dataclasses
import os
import threading
import time

import trelvik

MAX_RECORDINGS = 4096  # entries asked for in one day's search
MAX_PICTURES = 1024
DOWNLOAD_SILENCE_S = 30  # a download that reports nothing for this long is given up
MAX_SEARCHES_KEPT = 64  # picture searches whose records are kept for the page
PICTURE_CACHE_BYTES = 64 << 20  # picture bytes kept for the page, the oldest dropped first
MAX_FETCHES_KEPT = 8  # fetched recordings kept on disk, the oldest finished deleted first
DEVICE_REQUESTS = 4  # command-port requests of the server to one device at a time


class ArchiveError(Exception):
    """A request the library refused or the device did not answer; str() is the reason."""


def _reason(error):
    return error.text if isinstance(error, trelvik.Error) else str(error)


@dataclasses.dataclass
class Fetch:
    """A recording being downloaded into a local file."""

    id: str
    path: str
    name: str
    duration: int
    percent: int = 0
    done: bool = False
    error: str = ""

    def describe(self):
        return {"id": self.id, "percent": self.percent, "done": self.done, "error": self.error,
                "name": self.name, "duration": self.duration}


class Archive:
    """The recordings, pictures and settings side of the devices. Its methods may be called from
    any thread (the server's pool); its tables are guarded by _lock."""

    def __init__(self, devices, cache_dir, live_client_of):
        self._devices = {d.id: d for d in devices}
        self._cache = cache_dir
        self._live_client_of = live_client_of  # device id -> a running trelvik.Client or None
        self._lock = threading.Lock()
        self._recordings = {}  # (device, channel, name) -> trelvik.Recording; guarded by _lock
        self._fetches = {}  # key -> Fetch; guarded by _lock
        self._pictures = {}  # search token -> (device, [PictureRecord]); guarded by _lock
        self._picture_bytes = collections.OrderedDict()  # (token, index) -> bytes; _lock
        self._picture_total = 0  # bytes in _picture_bytes; guarded by _lock
        self._slots = {d.id: threading.BoundedSemaphore(DEVICE_REQUESTS) for d in devices}
        self._next = 0  # guarded by _lock

    @contextlib.contextmanager
    def _slot(self, device_id):
        """One of the device's request slots: a device serves only so many connections."""
        with self._slots[device_id]:
            yield

    def _device(self, device_id, need_command=True):
        device = self._devices.get(device_id)
        if device is None:
            raise ArchiveError(f"no device {device_id}")
        if need_command and not device.command_port:
            raise ArchiveError(f"{device.name} has no command port (live video only)")
        return device

    # ---- recordings ----

    def month(self, device_id, channel, start, end):
        """Per day from start: whether it holds recordings (None: the answer does not say)."""
        recorder = self._device(device_id).recorder()
        try:
            with self._slot(device_id):
                days = recorder.range_status(start, end, channel=channel)
        except (trelvik.Error, ValueError) as e:
            raise ArchiveError(_reason(e)) from e
        return [{"day": i, "date": d.date.isoformat(), "has": d.has_records}
                for i, d in enumerate(days)]

    def day(self, device_id, channel, start, end):
        """The recordings of a channel from start to end, in time order."""
        recorder = self._device(device_id).recorder()
        try:
            with self._slot(device_id):
                found = recorder.search(start, end, channel=channel,
                                        max_entries=MAX_RECORDINGS)
        except (trelvik.Error, ValueError) as e:
            raise ArchiveError(_reason(e)) from e
        with self._lock:
            for r in found:
                self._recordings[(device_id, channel, r.name)] = r
        return {"total": found.total, "recordings": [
            {"name": r.name, "start": r.start, "end": r.end, "size": r.size,
             "type": r.record_type} for r in sorted(found, key=lambda r: r.start)]}

    def fetch(self, device_id, channel, name):
        """Starts (or finds) the download of a recording that a search returned: a Fetch."""
        device = self._device(device_id)
        key = (device_id, channel, name)
        with self._lock:
            recording = self._recordings.get(key)
            if recording is None:
                raise ArchiveError(f"no recording {name!r} in the last search")
            fetch = self._fetches.get(key)
            if fetch is not None and not fetch.error:
                return fetch
            self._next += 1
            fetch_id = f"f{self._next}"
            fetch = Fetch(fetch_id, os.path.join(self._cache, f"{fetch_id}.mp4"), name,
                          recording.duration)
            self._fetches[key] = fetch
            old = [k for k, f in self._fetches.items() if f.done or f.error]
            for k in old[:max(0, len(self._fetches) - MAX_FETCHES_KEPT)]:
                gone = self._fetches.pop(k)
                with contextlib.suppress(OSError):
                    os.remove(gone.path)
        threading.Thread(target=self._download, args=(device, recording, fetch),
                         name=f"fetch {fetch_id}", daemon=True).start()
        return fetch

    def _download(self, device, recording, fetch):
        try:
            with self._slot(device.id), device.recorder().download(recording,
                                                                   fetch.path) as download:
                for percent in download.progress(timeout=DOWNLOAD_SILENCE_S):
                    fetch.percent = percent
            fetch.percent = 100
            fetch.done = True
        except (trelvik.Error, TimeoutError, ValueError) as e:
            fetch.error = _reason(e) if not isinstance(e, TimeoutError) else \
                f"the device sent nothing for {DOWNLOAD_SILENCE_S} s"

    def fetch_by_id(self, fetch_id):
        with self._lock:
            for fetch in self._fetches.values():
                if fetch.id == fetch_id:
                    return fetch
        raise ArchiveError(f"no download {fetch_id}")

    # ---- pictures ----

    def pictures(self, device_id, channel, start, end):
        """The pictures of a channel from start to end: a token for their bytes and a list."""
        recorder = self._device(device_id).recorder()
        try:
            with self._slot(device_id):
                found = recorder.search_pictures((channel + 1, 0, int(start), int(end)),
                                                 capacity=MAX_PICTURES)
        except (trelvik.Error, ValueError) as e:
            raise ArchiveError(_reason(e)) from e
        with self._lock:
            self._next += 1
            token = f"p{self._next}"
            self._pictures[token] = (device_id, found)
            while len(self._pictures) > MAX_SEARCHES_KEPT:
                oldest = next(iter(self._pictures))
                del self._pictures[oldest]
                for k in [k for k in self._picture_bytes if k[0] == oldest]:
                    self._picture_total -= len(self._picture_bytes.pop(k))
        return {"token": token, "pictures": [
            {"index": i, "time": r.field8, "size": r.size, "channel": r.field2 - 1,
             "type": r.field5} for i, r in enumerate(found)]}

    def picture(self, token, index):
        """The bytes of picture `index` of a search."""
        with self._lock:
            entry = self._pictures.get(token)
            cached = self._picture_bytes.get((token, index))
        if cached is not None:
            return cached
        if entry is None or not 0 <= index < len(entry[1]):
            raise ArchiveError("no such picture (search again)")
        device_id, records = entry
        try:
            with self._slot(device_id):
                _, data = self._device(device_id).recorder().picture(records[index])
        except trelvik.Error as e:
            raise ArchiveError(_reason(e)) from e
        with self._lock:
            if token in self._pictures and (token, index) not in self._picture_bytes:
                self._picture_bytes[(token, index)] = data
                self._picture_total += len(data)
                while self._picture_total > PICTURE_CACHE_BYTES:
                    _, dropped = self._picture_bytes.popitem(last=False)
                    self._picture_total -= len(dropped)
        return data

    # ---- device ----

    def info(self, device_id):
        device = self._device(device_id, need_command=False)
        result = {"name": device.name, "info": None, "info_error": "", "image": None}
        if device.url or not device.http_port:
            result["info_error"] = "no HTTP port given for this device (--http-port)"
        else:
            try:
                info = trelvik.device_info(login=device.login())
                result["info"] = dataclasses.asdict(info)
            except trelvik.Error as e:
                result["info_error"] = e.text
        client = self._live_client_of(device_id)
        if client is not None:
            try:
                result["image"] = client.image_params
            except trelvik.Error as e:
                result["image_error"] = e.text
        return result

    def set_image(self, device_id, values, defaults=False):
        device = self._device(device_id, need_command=False)
        client = self._live_client_of(device_id)
        if client is None:
            raise ArchiveError(f"{device.name} has no running live stream to set it through")
        names = ("brightness", "contrast", "saturation", "sharpness")
        try:
            numbers = [int(values.get(n, 128)) for n in names]
        except (TypeError, ValueError) as e:
            raise ArchiveError(f"bad value: {e}") from e
        if any(not 0 <= v <= 255 for v in numbers):
            raise ArchiveError("image parameters are 0..255")
        started = time.monotonic()
        try:
            client.set_image_params(*numbers, defaults=defaults)
        except trelvik.Error as e:
            raise ArchiveError(e.text) from e
        return {"set": dict(zip(names, numbers)), "defaults": defaults,
                "ms": int((time.monotonic() - started) * 1000)}
