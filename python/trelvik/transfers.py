"""A device's recordings played back in a window or to callbacks, and downloaded into a local
MP4 file, over its command port (Recorder's transfer calls).

    recorder = trelvik.Recorder("10.0.0.5", 5000)
    found = recorder.search(datetime(2024, 3, 1, 8), datetime(2024, 3, 1, 9))
    with recorder.download(found[0], "clip.mp4") as download:
        for percent in download.progress(timeout=30):
            print(percent)
"""
import ctypes
import enum
import os
import threading
import time
from typing import Any, Callable, Iterable, Iterator, Optional, Set, Tuple, Union

from . import _dispatch, runtime
from ._handle import (DrawHandler, Feed, Handle, MessageHandler, PictureCallback, PictureHandle,
                      SoundCallback, _End, message_trampoline)
from ._library import lib, player
from .codes import Message, Reason
from .errors import Error
from .records import DeviceLoginInfo, RecordFileInfo
from .search import Recording, When, seconds

NO_HANDLE = (0, -1)
PathLike = Union[str, "os.PathLike[str]"]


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
    def factor(self) -> float:
        """How much faster than the recording: 2.0 for X2, 0.25 for QUARTER."""
        value = int(self)
        return 2.0 ** value if value <= 4 else 0.5 ** (value - 9)

    @classmethod
    def of(cls, factor: float) -> "PlaybackSpeed":
        """The speed of a factor (16, 8, 4, 2, 1, 1/2, 1/4, 1/8, 1/16)."""
        for speed in cls:
            if speed.factor == factor:
                return speed
        raise ValueError(f"no playback speed {factor}; use 1/16 to 16 in steps of 2")


def named(recording: Union[Recording, str]) -> Recording:
    """A Recording of a Recording or of a file name."""
    if isinstance(recording, Recording):
        return recording
    if isinstance(recording, str):
        return Recording(recording, 0, 0, 0, 0)
    raise TypeError(f"a Recording or a file name, not {type(recording)}")


class _Transfer(Handle):
    """Message bookkeeping of a playback or download handle: the codes seen, waits for them."""

    _noun = "transfer"

    def _init_transfer(self, login: DeviceLoginInfo, on_message: Optional[MessageHandler]) -> None:
        self._on_message = on_message
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._handle = None  # guarded by _lock
        self._seen: Set[Union[Message, int]] = set()  # message codes that came; _lock
        self._reason = Reason.NONE  # the library's reason when the transfer ended; _lock
        runtime.start()
        self._user = _dispatch.register(self)
        login.userValue = self._user
        login.messageCallback = ctypes.cast(message_trampoline, ctypes.c_void_p).value

    def _started_as(self, handle: int, call: str) -> int:
        if handle in NO_HANDLE:
            _dispatch.unregister(self._user)
            raise Error(call, None, "the device could not be asked (no connection, or the "
                        "request could not be sent)")
        with self._lock:
            self._handle = handle
        return handle

    def _note(self, code: Union[Message, int]) -> None:
        with self._changed:
            if code == Message.PLAYBACK_LOST and self._handle is not None:
                # Why it ended, as the library tells it (a failed write, a lost connection).
                reason = lib.NET_GetClientLastError(self._handle)
                if reason not in (Reason.NONE, Reason.NO_HANDLE, Reason.BAD_ARGUMENT):
                    self._reason = reason
            self._seen.add(code)
            self._changed.notify_all()

    def _lost(self, call: str, what: str) -> Error:
        """The Error of a transfer that ended with Message.PLAYBACK_LOST."""
        with self._lock:
            reason = self._reason
        if reason == Reason.NONE:
            return Error(call, None, what)
        return Error(call, reason, f"{what}: {runtime.error_text(reason)}")

    def _wait_for(self, codes: Tuple[Message, ...], failures: Tuple[Message, ...],
                  timeout: Optional[float], call: str, lost: str) -> None:
        """Waits until one of `codes` came; Error when one of `failures` came first or the
        handle was stopped, TimeoutError after `timeout` seconds (None: no limit)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._changed:
            while True:
                if self._seen & set(codes):
                    return
                if self._seen & set(failures):
                    break
                if self._handle is None:
                    raise Error(call, Reason.NO_HANDLE, f"the {self._noun} is stopped")
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    raise TimeoutError(f"no {' or '.join(c.name for c in codes)} within "
                                       f"{timeout} s")
                self._changed.wait(left)
        raise self._lost(call, lost)

    def _unregister(self) -> None:
        _dispatch.unregister(self._user)
        with self._changed:
            self._changed.notify_all()


class Playback(_Transfer, PictureHandle):
    """A recording played from the device (Recorder.play). Pictures go to the window, to
    on_picture(picture) and, with pictures=True, to pictures(), each with its stream time
    (Picture.time: the frame time the device stamped, in seconds); on_draw(pixels) gets each
    picture about to be shown in the window as Client's does. on_message(code, parameter)
    gets Message.PLAYBACK_STARTED, PLAYBACK_END (after the player showed all it held) and
    PLAYBACK_LOST. Callbacks run on the library's threads, as the client's do; stop() may be
    called from inside them.
    """

    _noun = "playback"

    def __init__(self, login: DeviceLoginInfo, recording: Recording, start_position: int,
                 window: int, on_message: Optional[MessageHandler],
                 on_picture: Optional[PictureCallback], on_sound: Optional[SoundCallback],
                 on_draw: Optional[DrawHandler], pictures: bool, queue_size: int):
        self.recording = recording
        self._init_pictures(on_picture, on_sound, on_draw, pictures, queue_size)
        login.window = int(window)
        self._init_transfer(login, on_message)
        record = recording.to_record(start_position)
        handle = self._started_as(
            lib.NET_PlayBackStart(ctypes.byref(login), ctypes.byref(record), 0),
            "NET_PlayBackStart")
        self._attach_pictures(handle)

    def __repr__(self) -> str:
        state = f"handle {self.handle}" if self.running else "stopped"
        return f"<trelvik.Playback {self.recording.name} {state}>"

    def stop(self) -> None:
        """Ends the playback; no callback of it comes after this returns (from inside one of
        them the library finishes the stop on a thread of its own)."""
        with self._lock:
            handle, self._handle = self._handle, None
        if handle is not None:
            lib.NET_PlayBackStop(handle)
        self._unregister()
        self._close_pictures()

    close = stop

    def wait_started(self, timeout: Optional[float] = 10.0) -> None:
        """Waits for Message.PLAYBACK_STARTED; Error when the connection was lost first."""
        self._wait_for((Message.PLAYBACK_STARTED,), (Message.PLAYBACK_LOST,), timeout,
                       "NET_PlayBackStart", "the connection to the device was lost")

    def wait_end(self, timeout: Optional[float] = None) -> None:
        """Waits until the whole recording was shown (Message.PLAYBACK_END); Error when the
        connection was lost first."""
        self._wait_for((Message.PLAYBACK_END,), (Message.PLAYBACK_LOST,), timeout,
                       "NET_PlayBackStart", "the connection to the device was lost")

    @property
    def ended(self) -> bool:
        with self._lock:
            return Message.PLAYBACK_END in self._seen

    def _control(self, call: str, *arguments: int) -> None:
        if not getattr(lib, call)(self._need_handle(call), *arguments):
            raise Error(call, None, "no picture stream yet (the device has not sent the file's "
                        "header), or the request could not be sent")

    def pause(self, on: bool = True) -> None:
        """Holds the pictures (on=False goes on)."""
        self._control("NET_PlayBackPause", 1 if on else 0)

    def resume(self) -> None:
        self.pause(False)

    def step(self) -> None:
        """While paused: shows the next picture."""
        self._control("NET_PlayBackByFrame")

    def set_speed(self, speed: Union[PlaybackSpeed, int]) -> None:
        """A PlaybackSpeed (or its value); PlaybackSpeed.of(4) for four times as fast."""
        self._control("NET_PlayBackSpeed", int(PlaybackSpeed(speed)))

    def seek(self, position: int) -> None:
        """Goes to `position` seconds into the recording."""
        self._control("NET_PlayBackSeek", int(position))

    def _message(self, code: Union[Message, int], parameter: Any) -> None:
        self._note(code)
        _dispatch.call_host("message", self._on_message, code, parameter)

    def _picture_time(self, port: int) -> float:
        """The picture's time in the stream: its frame time in seconds, as the device stamped
        it."""
        ms = ctypes.c_int64()
        if player.Orv_GetPictureTime(port, ctypes.byref(ms)) != 0:
            return 0.0
        return ms.value / 1000.0


class Download(_Transfer):
    """A recording (or a time range of a channel) downloaded into a local MP4 file
    (Recorder.download, Recorder.download_range).

    Progress: on_progress(percent) on the library's thread for each Message.DOWNLOAD_PROGRESS,
    or the progress() iterator on the caller's. The download ends with Message.DOWNLOAD_DONE;
    Message.PLAYBACK_LOST means it ended early (the connection was lost, or the file could not
    be written: trelvik.Error gives the library's reason) and the file holds what arrived. The
    file is complete once the download is stopped: wait() and progress() stop it when it ended,
    as leaving a `with` block does, and raise trelvik.Error when it ended without a file.
    """

    _noun = "download"

    def __init__(self, login: DeviceLoginInfo, record: RecordFileInfo, path: PathLike,
                 on_progress: Optional[Callable[[int], object]],
                 on_message: Optional[MessageHandler]):
        self.path = os.fspath(path)
        self._on_progress = on_progress
        # Progress messages (at most one per percent) and the end.
        self._feed: Feed[Tuple[Union[Message, int], int]] = Feed(1024)
        self._percent = 0  # guarded by _lock
        self._init_transfer(login, on_message)
        handle: int = lib.NET_DownloadRecordFileStart(ctypes.byref(login), ctypes.byref(record),
                                                      self.path.encode())
        self._started_as(handle, "NET_DownloadRecordFileStart")

    def __repr__(self) -> str:
        state = f"handle {self.handle}" if self.running else "stopped"
        return f"<trelvik.Download {self.path} {state}>"

    @property
    def percent(self) -> int:
        """The last percentage the library reported."""
        with self._lock:
            return self._percent

    @property
    def done(self) -> bool:
        with self._lock:
            return Message.DOWNLOAD_DONE in self._seen

    @property
    def lost(self) -> bool:
        with self._lock:
            return Message.PLAYBACK_LOST in self._seen

    def stop(self) -> None:
        """Stops the download and closes the file; no callback comes after this returns."""
        with self._lock:
            handle, self._handle = self._handle, None
        if handle is not None:
            lib.NET_DownloadRecordFileStop(handle)
        self._unregister()
        self._feed.close()

    close = stop

    def _finished(self) -> str:
        """Stops the download that ended and gives its path; Error when no file was written."""
        self.stop()
        try:
            written = os.path.getsize(self.path) > 0
        except OSError:
            written = False
        if not written:
            raise Error("NET_DownloadRecordFileStart", None,
                        f"the download ended, but {self.path} was not written")
        return self.path

    def _lost_message(self) -> str:
        return f"the download ended early (the connection was lost); {self.path} holds what " \
            "arrived"

    def wait(self, timeout: Optional[float] = None) -> str:
        """Waits for the end, stops the download and gives the path. Error when it ended early
        (the connection was lost or the file could not be written; the file then holds what
        arrived) or wrote no file, TimeoutError after `timeout` seconds."""
        try:
            self._wait_for((Message.DOWNLOAD_DONE,), (Message.PLAYBACK_LOST,), timeout,
                           "NET_DownloadRecordFileStart", self._lost_message())
        except Error:
            self.stop()
            raise
        return self._finished()

    def progress(self, timeout: Optional[float] = None) -> Iterator[int]:
        """Yields the percentage of each progress message until the download ended (then it
        stops the download). Raises trelvik.Error when it ended early or wrote no file, and
        TimeoutError when no message came for `timeout` seconds. One reader at a time."""
        while True:
            item = self._feed.get(timeout)
            if isinstance(item, _End):
                if self.done:
                    return
                raise Error("NET_DownloadRecordFileStart", Reason.NO_HANDLE,
                            "the download was stopped")
            code, percent = item
            if code == Message.DOWNLOAD_PROGRESS:
                yield percent
            elif code == Message.DOWNLOAD_DONE:
                self._finished()
                return
            else:
                self.stop()
                raise self._lost("NET_DownloadRecordFileStart", self._lost_message())

    def _message(self, code: Union[Message, int], parameter: Any) -> None:
        if code in (Message.DOWNLOAD_PROGRESS, Message.DOWNLOAD_DONE):
            with self._lock:
                self._percent = parameter
        # Noted first, so that the reason of a lost transfer is known when the feed wakes.
        self._note(code)
        if code in (Message.DOWNLOAD_PROGRESS, Message.DOWNLOAD_DONE, Message.PLAYBACK_LOST):
            self._feed.put((code, parameter))
        if code == Message.DOWNLOAD_PROGRESS:
            _dispatch.call_host("progress", self._on_progress, parameter)
        _dispatch.call_host("message", self._on_message, code, parameter)


class TransferCalls:
    """Needs self._record(): a fresh DeviceLoginInfo of the device."""

    def _record(self) -> DeviceLoginInfo:
        raise NotImplementedError

    def play(self, recording: Union[Recording, str], *, start_position: int = 0,
             window: int = 0, on_message: Optional[MessageHandler] = None,
             on_picture: Optional[PictureCallback] = None,
             on_sound: Optional[SoundCallback] = None, on_draw: Optional[DrawHandler] = None,
             pictures: bool = False, queue_size: int = 64) -> Playback:
        """Plays a recording (a Recording or its file name) from start_position seconds into
        it, in an X11 window (its id) or with window=0 only to the callbacks. A Playback."""
        return Playback(self._record(), named(recording), start_position, window, on_message,
                        on_picture, on_sound, on_draw, pictures, queue_size)

    def download(self, recording: Union[Recording, str], path: PathLike, *,
                 on_progress: Optional[Callable[[int], object]] = None,
                 on_message: Optional[MessageHandler] = None) -> Download:
        """Downloads a recording (a Recording or its file name) into an MP4 file at path
        (folders are made). A Download."""
        return Download(self._record(), named(recording).to_record(), path, on_progress,
                        on_message)

    def download_range(self, start: When, end: When, path: PathLike, *, channel: int = 0,
                       record_type: int = 0,
                       on_progress: Optional[Callable[[int], object]] = None,
                       on_message: Optional[MessageHandler] = None) -> Download:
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
