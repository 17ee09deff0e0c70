"""A device's recordings over its command port: which recordings it holds (search, day status),
playback in a window or to callbacks, and download into a local MP4 file.

    recorder = trelvik.Recorder("10.0.0.5", 5000)
    found = recorder.search(datetime(2024, 3, 1, 8), datetime(2024, 3, 1, 9))
    with recorder.download(found[0], "clip.mp4") as download:
        for percent in download.progress(timeout=30):
            print(percent)

Times are seconds since 1970 (int or float) or datetime objects; a naive datetime is local time.
The library converts between the host's zone and the device's own.
"""
import ctypes
import dataclasses
import datetime
import enum
import threading
import time

from . import _dispatch, runtime
from ._handle import Feed, Handle, PictureHandle, message_trampoline
from ._library import lib
from .codes import Message, Reason
from .errors import Error
from .faces import FaceCalls
from .login import command_login, copy_record, put_text
from .pictures import PictureCalls
from .records import RecordDayStatus, RecordFileInfo, RecordSearchRequest

NO_HANDLE = (0, -1)
_UINT32 = 1 << 32


def seconds(when, what="time"):
    """Seconds since 1970 of an int, a float or a datetime (naive: local time)."""
    if isinstance(when, datetime.datetime):
        when = when.timestamp()
    elif isinstance(when, datetime.date):
        when = datetime.datetime(when.year, when.month, when.day).timestamp()
    value = int(when)
    if not 0 <= value < _UINT32:
        raise ValueError(f"{what} {when!r} is outside 1970..2106")
    return value


class PlaybackSpeed(enum.IntEnum):
    """Speeds of NET_PlayBackSpeed."""

    NORMAL = 0
    X2 = 1
    X4 = 2
    X8 = 3
    X16 = 4
    HALF = 10
    QUARTER = 11
    EIGHTH = 12
    SIXTEENTH = 13

    @property
    def factor(self):
        """How much faster than the recording: 2.0 for X2, 0.25 for QUARTER."""
        value = int(self)
        return 2.0 ** value if value <= 4 else 0.5 ** (value - 9)

    @classmethod
    def of(cls, factor):
        """The speed of a factor (16, 8, 4, 2, 1, 1/2, 1/4, 1/8, 1/16)."""
        for speed in cls:
            if speed.factor == factor:
                return speed
        raise ValueError(f"no playback speed {factor}; use 1/16 to 16 in steps of 2")


@dataclasses.dataclass(frozen=True)
class Recording:
    """One recording the device holds, as the search found it.

    name:        the file name the device knows it by ("A_B_C_D"); playback and download ask
                 for it
    start, end:  seconds since 1970, host time
    size:        bytes on the device
    record_type: the record type selector (7: a device type without one)
    stream:      the low byte of the login's stream field
    """

    name: str
    start: int
    end: int
    size: int
    record_type: int
    stream: int = 0
    name_part_b: int = 0

    @property
    def duration(self):
        return self.end - self.start

    @property
    def start_time(self):
        """The start as a local datetime."""
        return datetime.datetime.fromtimestamp(self.start)

    @property
    def end_time(self):
        return datetime.datetime.fromtimestamp(self.end)

    @classmethod
    def from_record(cls, info):
        return cls(info.fileName.decode("utf-8", "replace"), info.startTime, info.endTime,
                   info.size, info.recordType, info.stream, info.namePartB)

    def to_record(self, start_position=0):
        """The RecordFileInfo playback and download take (by name: both times stay 0)."""
        record = RecordFileInfo()
        if len(self.name.encode("utf-8")) >= RecordFileInfo.fileName.size:
            raise ValueError(f"file name {self.name[:20]!r}... is longer than "
                             f"{RecordFileInfo.fileName.size - 1} bytes")
        put_text(record, "fileName", self.name)
        record.stream = self.stream & 0xFF
        record.recordType = self.record_type & 0xFFFF
        record.namePartB = self.name_part_b
        record.size = self.size
        record.startPosition = int(start_position)
        return record


class SearchResult(list):
    """The recordings found, in the device's order; `total` is how many the device announced,
    also beyond the entries asked for."""

    def __init__(self, recordings, total):
        super().__init__(recordings)
        self.total = total

    @property
    def complete(self):
        return self.total <= len(self)


@dataclasses.dataclass(frozen=True)
class DayStatus:
    """Whether a day holds recordings; None where the answer does not tell."""

    date: datetime.date
    channel: int
    has_records: object


def _request(start, end, channel, record_type):
    request = RecordSearchRequest()
    if not 0 <= channel <= 0xFF:
        raise ValueError(f"channel {channel} is not 0..255")
    if not 0 <= record_type <= 0xFFFF:
        raise ValueError(f"record type {record_type} is not 0..65535")
    request.channel = channel
    request.recordType = record_type
    request.startTime = seconds(start, "start")
    request.endTime = seconds(end, "end")
    return request


def _day(entry, known=True):
    date = datetime.date(entry.year + 1900, entry.month + 1, entry.day)
    return DayStatus(date, entry.channel, bool(entry.hasRecords) if known else None)


class Recorder(PictureCalls, FaceCalls):
    """What a device keeps, over its command port: recordings (search, day status, play,
    download), still pictures (search_pictures, picture, save_pictures) and face libraries
    (face_libraries, faces_in, add_face2, search_face_pictures, ...; see trelvik.faces).
    Recorder(host, command_port, user=, password=) or Recorder(login=Login(host, command_port,
    ...)). Every call makes its own connection to the device's command port; a Recorder may be
    used from any thread."""

    def __init__(self, host=None, port=None, *, user="", password="", login=None):
        self._login = command_login(host, port, user, password, login)

    def __repr__(self):  # the credentials stay out of logs and tracebacks
        return f"<trelvik.Recorder {self._login.host.decode()}:{self._login.port}>"

    def _record(self):
        return copy_record(self._login)

    # ---- search ----

    def search(self, start, end, *, channel=0, record_type=0, alternative_types=False,
               max_entries=1024):
        """The recordings of a channel (from 0) overlapping start..end, of one record type
        selector (0: all). alternative_types asks with the device's alternative type codes.
        Raises trelvik.Error when the device could not be asked."""
        if max_entries < 0:
            raise ValueError("max_entries must not be negative")
        request = _request(start, end, channel, record_type)
        entries = (RecordFileInfo * max(1, max_entries))()
        total = ctypes.c_int32()
        login = self._record()
        count = lib.NET_SearchRecordFile(ctypes.byref(login), ctypes.byref(request), entries,
                                         max_entries, ctypes.byref(total),
                                         1 if alternative_types else 0)
        if count < 0:
            raise Error("NET_SearchRecordFile", None,
                        f"cannot ask {login.host.decode()}:{login.port} for its recordings")
        return SearchResult([Recording.from_record(entries[i]) for i in range(count)],
                            max(total.value, count))

    def day_status(self, start, end, *, channel=0, record_type=0, max_days=366):
        """Per day from start (whole days of 86400 s up to end) whether it holds recordings,
        one request per day. A day the device could not be asked for reads False: the library
        stops connecting after the first failed connection."""
        request = _request(start, end, channel, record_type)
        days = (RecordDayStatus * max(1, max_days))()
        count = lib.NET_SearchRecordStatus(ctypes.byref(self._record()), ctypes.byref(request),
                                           days, max_days)
        return [_day(days[i]) for i in range(max(0, count))]

    def range_status(self, start, end, *, channel=0, record_type=0, max_days=366):
        """As day_status, in one request for the whole range. The device's answer covers the
        first 32 days; later days read None. Raises trelvik.Error when the device could not be
        asked."""
        request = _request(start, end, channel, record_type)
        days = (RecordDayStatus * max(1, max_days))()
        count = lib.NET_SearchRecordStatus2(ctypes.byref(self._record()), ctypes.byref(request),
                                            days, max_days)
        if count == 0:
            if request.endTime >= request.startTime and \
                    request.endTime - request.startTime + 1 >= 86400:
                raise Error("NET_SearchRecordStatus2", None, "the device could not be asked")
            return []
        return [_day(days[i], i < 32) for i in range(min(count, max_days))]

    # ---- transfers ----

    def play(self, recording, *, start_position=0, window=0, on_message=None, on_picture=None,
             on_sound=None, on_draw=None, pictures=False, queue_size=64):
        """Plays a recording (a Recording or its file name) from start_position seconds into
        it, in an X11 window (its id) or with window=0 only to the callbacks. A Playback."""
        return Playback(self._record(), _named(recording), start_position, window, on_message,
                        on_picture, on_sound, on_draw, pictures, queue_size)

    def download(self, recording, path, *, on_progress=None, on_message=None):
        """Downloads a recording (a Recording or its file name) into an MP4 file at path
        (folders are made). A Download."""
        return Download(self._record(), _named(recording).to_record(), path, on_progress,
                        on_message)

    def download_range(self, start, end, path, *, channel=0, record_type=0, on_progress=None,
                       on_message=None):
        """Downloads what a channel recorded from start to end, joined into one MP4 file."""
        record = RecordFileInfo()
        record.startTime = seconds(start, "start")
        record.endTime = seconds(end, "end")
        if record.startTime == 0 or record.endTime == 0:
            raise ValueError("a range download needs both times after 1970-01-01 00:00:00")
        if not 0 <= channel <= 0xFF or not 0 <= record_type <= 0xFFFF:
            raise ValueError("channel is 0..255, record type 0..65535")
        record.stream = channel
        record.recordType = record_type
        return Download(self._record(), record, path, on_progress, on_message)


def _named(recording):
    if isinstance(recording, Recording):
        return recording
    if isinstance(recording, str):
        return Recording(recording, 0, 0, 0, 0)
    raise TypeError(f"a Recording or a file name, not {type(recording)}")


class _Transfer(Handle):
    """Message bookkeeping of a playback or download handle: the codes seen, waits for them."""

    _noun = "transfer"

    def _init_transfer(self, login, on_message):
        self._on_message = on_message
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._handle = None  # guarded by _lock
        self._seen = set()  # message codes that came; guarded by _lock
        runtime.start()
        self._user = _dispatch.register(self)
        login.userValue = self._user
        login.messageCallback = ctypes.cast(message_trampoline, ctypes.c_void_p).value

    def _started_as(self, handle, call):
        if handle in NO_HANDLE:
            _dispatch.unregister(self._user)
            raise Error(call, None, "the device could not be asked (no connection, or the "
                        "request could not be sent)")
        with self._lock:
            self._handle = handle
        return handle

    def _note(self, code):
        with self._changed:
            self._seen.add(code)
            self._changed.notify_all()

    def _wait_for(self, codes, failures, timeout, call):
        """Waits until one of `codes` came; Error when one of `failures` came first or the
        handle was stopped, TimeoutError after `timeout` seconds (None: no limit)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._changed:
            while True:
                if self._seen & set(codes):
                    return
                if self._seen & set(failures):
                    raise Error(call, None, "the connection to the device was lost")
                if self._handle is None:
                    raise Error(call, Reason.BAD_ARGUMENT, f"the {self._noun} is stopped")
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    raise TimeoutError(f"no {' or '.join(c.name for c in codes)} within "
                                       f"{timeout} s")
                self._changed.wait(left)

    def _unregister(self):
        _dispatch.unregister(self._user)
        with self._changed:
            self._changed.notify_all()


class Playback(_Transfer, PictureHandle):
    """A recording played from the device (Recorder.play). Pictures go to the window, to
    on_picture(picture) and, with pictures=True, to pictures(); on_draw(pixels) gets each
    picture about to be shown in the window as Client's does. on_message(code, parameter)
    gets Message.PLAYBACK_STARTED, PLAYBACK_END (after the player showed all it held) and
    PLAYBACK_LOST. Callbacks run on the library's threads, as the client's do; stop() may be
    called from inside them.
    """

    _noun = "playback"

    def __init__(self, login, recording, start_position, window, on_message, on_picture,
                 on_sound, on_draw, pictures, queue_size):
        self.recording = recording
        self._init_pictures(on_picture, on_sound, on_draw, pictures, queue_size)
        login.window = int(window)
        self._init_transfer(login, on_message)
        record = recording.to_record(start_position)
        handle = self._started_as(
            lib.NET_PlayBackStart(ctypes.byref(login), ctypes.byref(record), 0),
            "NET_PlayBackStart")
        self._attach_pictures(handle)

    def __repr__(self):
        state = f"handle {self.handle}" if self.running else "stopped"
        return f"<trelvik.Playback {self.recording.name} {state}>"

    def stop(self):
        """Ends the playback; no callback of it comes after this returns (from inside one of
        them the library finishes the stop on a thread of its own)."""
        with self._lock:
            handle, self._handle = self._handle, None
        if handle is not None:
            lib.NET_PlayBackStop(handle)
        self._unregister()
        self._close_pictures()

    close = stop

    def wait_started(self, timeout=10.0):
        """Waits for Message.PLAYBACK_STARTED; Error when the connection was lost first."""
        self._wait_for((Message.PLAYBACK_STARTED,), (Message.PLAYBACK_LOST,), timeout,
                       "NET_PlayBackStart")

    def wait_end(self, timeout=None):
        """Waits until the whole recording was shown (Message.PLAYBACK_END); Error when the
        connection was lost first."""
        self._wait_for((Message.PLAYBACK_END,), (Message.PLAYBACK_LOST,), timeout,
                       "NET_PlayBackStart")

    @property
    def ended(self):
        with self._lock:
            return Message.PLAYBACK_END in self._seen

    def _control(self, call, *arguments):
        if not getattr(lib, call)(self._need_handle(call), *arguments):
            raise Error(call, None, "no picture stream yet (the device has not sent the file's "
                        "header), or the request could not be sent")

    def pause(self, on=True):
        """Holds the pictures (on=False goes on)."""
        self._control("NET_PlayBackPause", 1 if on else 0)

    def resume(self):
        self.pause(False)

    def step(self):
        """While paused: shows the next picture."""
        self._control("NET_PlayBackByFrame")

    def set_speed(self, speed):
        """A PlaybackSpeed (or its value); PlaybackSpeed.of(4) for four times as fast."""
        speed = PlaybackSpeed(speed)
        self._control("NET_PlayBackSpeed", int(speed))

    def seek(self, position):
        """Goes to `position` seconds into the recording."""
        self._control("NET_PlayBackSeek", int(position))

    def _message(self, code, parameter):
        self._note(code)
        if self._on_message is not None:
            _dispatch.call_host("message", self._on_message, code, parameter)


class Download(_Transfer):
    """A recording (or a time range of a channel) downloaded into a local MP4 file
    (Recorder.download, Recorder.download_range).

    Progress: on_progress(percent) on the library's thread for each Message.DOWNLOAD_PROGRESS,
    or the progress() iterator on the caller's. The download ends with Message.DOWNLOAD_DONE;
    Message.PLAYBACK_LOST means the connection was lost and the file holds what arrived. The
    file is complete once the download is stopped: wait() and progress() stop it when it ended,
    as leaving a `with` block does.
    """

    _noun = "download"

    def __init__(self, login, record, path, on_progress, on_message):
        self.path = str(path)
        self._on_progress = on_progress
        self._feed = Feed(1024)  # progress messages (at most one per percent) and the end
        self._percent = 0  # guarded by _lock
        self._init_transfer(login, on_message)
        handle = lib.NET_DownloadRecordFileStart(ctypes.byref(login), ctypes.byref(record),
                                                 self.path.encode())
        self._started_as(handle, "NET_DownloadRecordFileStart")

    def __repr__(self):
        state = f"handle {self.handle}" if self.running else "stopped"
        return f"<trelvik.Download {self.path} {state}>"

    @property
    def percent(self):
        """The last percentage the library reported."""
        with self._lock:
            return self._percent

    @property
    def done(self):
        with self._lock:
            return Message.DOWNLOAD_DONE in self._seen

    @property
    def lost(self):
        with self._lock:
            return Message.PLAYBACK_LOST in self._seen

    def stop(self):
        """Stops the download and closes the file; no callback comes after this returns."""
        with self._lock:
            handle, self._handle = self._handle, None
        if handle is not None:
            lib.NET_DownloadRecordFileStop(handle)
        self._unregister()
        self._feed.close()

    close = stop

    def wait(self, timeout=None):
        """Waits for the end, stops the download and gives the path. Error when the connection
        was lost (the file then holds what arrived), TimeoutError after `timeout` seconds."""
        try:
            self._wait_for((Message.DOWNLOAD_DONE,), (Message.PLAYBACK_LOST,), timeout,
                           "NET_DownloadRecordFileStart")
        except Error:
            self.stop()
            raise
        self.stop()
        return self.path

    def progress(self, timeout=None):
        """Yields the percentage of each progress message until the download ended (then it
        stops the download). Raises trelvik.Error when the connection was lost and
        TimeoutError when no message came for `timeout` seconds. One reader at a time."""
        while True:
            item = self._feed.get(timeout)
            if item is Feed.END:
                if self.done:
                    return
                raise Error("NET_DownloadRecordFileStart", Reason.BAD_ARGUMENT,
                            "the download was stopped")
            code, percent = item
            if code == Message.DOWNLOAD_PROGRESS:
                yield percent
            elif code == Message.DOWNLOAD_DONE:
                self.stop()
                return
            else:
                self.stop()
                raise Error("NET_DownloadRecordFileStart", None,
                            f"the connection to the device was lost; {self.path} holds what "
                            "arrived")

    def _message(self, code, parameter):
        if code in (Message.DOWNLOAD_PROGRESS, Message.DOWNLOAD_DONE):
            with self._lock:
                self._percent = parameter
        if code in (Message.DOWNLOAD_PROGRESS, Message.DOWNLOAD_DONE, Message.PLAYBACK_LOST):
            self._feed.put((code, parameter))
        self._note(code)
        if code == Message.DOWNLOAD_PROGRESS and self._on_progress is not None:
            _dispatch.call_host("progress", self._on_progress, parameter)
        if self._on_message is not None:
            _dispatch.call_host("message", self._on_message, code, parameter)
