"""What live and playback handles share: the library's callbacks routed to the object registered
under their user value, decoded pictures and sound, the draw callback, and the player requests
that work on either kind of handle (window, area, sound, snapshot)."""
import collections
import ctypes
import os
import threading
import time
from typing import (TYPE_CHECKING, Any, Callable, Deque, Generic, Iterator, Optional, TypeVar,
                    Union)

from . import _dispatch
from ._library import DecodeCallback, DrawCallback, MessageCallback, lib
from .codes import Message, Reason, as_enum
from .errors import Error
from .media import Picture, Sound, i420_size, require_numpy
from .records import NetRect

if TYPE_CHECKING:
    import numpy as np
    from numpy.typing import NDArray

T = TypeVar("T")
PictureCallback = Callable[[Picture], object]
SoundCallback = Callable[[Sound], object]
DrawHandler = Callable[["NDArray[np.uint8]"], object]
MessageHandler = Callable[[Union[Message, int], Any], object]

DECODED_I420 = 0
DECODED_PCM16 = 1


def _text(pointer: int) -> str:
    return ctypes.string_at(pointer).decode("utf-8", "replace") if pointer else ""


def message_parameter(code: Union[Message, int], parameter: int) -> Any:
    """The message's parameter as Python: the path of a snapshot or of a recording's next file,
    a download percentage; else the number as it came."""
    if code in (Message.SNAPSHOT_OK, Message.RECORD_NEXT_FILE):
        return _text(parameter)
    if code in (Message.DOWNLOAD_PROGRESS, Message.DOWNLOAD_DONE):
        return ctypes.c_int32.from_address(parameter).value if parameter else 0
    return parameter


def _route_message(handle: int, code: int, parameter: int, user: int) -> None:
    target = _dispatch.lookup(user)
    if target is not None:
        message = as_enum(Message, code)
        target._message(message, message_parameter(message, parameter))


def _route_decoded(handle: int, port: int, data: Any, size: int, width: int, height: int,
                   kind: int, user: int) -> None:
    target = _dispatch.lookup(user)
    if target is not None and data and size > 0:
        target._decoded(port, data, size, width, height, kind)


def _route_draw(port: int, pixels: Any, width: int, height: int, stride: int,
                user: Optional[int]) -> None:
    target = _dispatch.lookup(user or 0)
    if target is not None and pixels and width > 0 and height > 0 and stride >= 4 * width:
        target._draw(pixels, width, height, stride)


# The function pointers the library holds: module-level, so they live as long as the module.
message_trampoline = MessageCallback(_route_message)
_on_decode = DecodeCallback(_route_decoded)
_on_draw = DrawCallback(_route_draw)


class _End:
    """The item a closed feed gives."""


END = _End()


class Feed(Generic[T]):
    """A bounded queue between a library thread and a host iterator; the oldest item goes first
    when it is full (a slow reader loses old items, never stalls the stream)."""

    END = END

    def __init__(self, size: int):
        self._items: Deque[T] = collections.deque(maxlen=max(1, size))
        self._ready = threading.Condition()
        self.dropped = 0  # guarded by _ready
        self._closed = False

    def put(self, item: T) -> None:
        with self._ready:
            if self._closed:
                return
            if len(self._items) == self._items.maxlen:
                self.dropped += 1
            self._items.append(item)
            self._ready.notify()

    def dropped_count(self) -> int:
        with self._ready:
            return self.dropped

    def close(self) -> None:
        with self._ready:
            self._closed = True
            self._ready.notify_all()

    def get(self, timeout: Optional[float]) -> Union[T, _End]:
        with self._ready:
            if not self._ready.wait_for(lambda: self._items or self._closed, timeout):
                raise TimeoutError(f"nothing arrived within {timeout} s")
            return self._items.popleft() if self._items else self.END


def drain(feed: Optional[Feed[T]], name: str, timeout: Optional[float]) -> Iterator[T]:
    """Yields a feed's items until it is closed; TimeoutError when none came for `timeout` s."""
    if feed is None:
        raise ValueError(f"make the object with {name}=True to iterate over its {name}")
    while True:
        item = feed.get(timeout)
        if isinstance(item, _End):
            return
        yield item


class Handle:
    """A library handle owned by a Python object. Subclasses set self._lock and self._handle
    (None once stopped) and name themselves in _noun; stop() ends them."""

    _noun = "handle"
    _lock: threading.Lock
    _handle: Optional[int]

    @property
    def running(self) -> bool:
        with self._lock:
            return self._handle is not None

    @property
    def handle(self) -> Optional[int]:
        """The library's handle (an int), None once stopped."""
        with self._lock:
            return self._handle

    def _need_handle(self, call: str) -> int:
        with self._lock:
            if self._handle is None:
                raise Error(call, Reason.NO_HANDLE, f"the {self._noun} is stopped")
            return self._handle

    def stop(self) -> None:
        raise NotImplementedError

    def __enter__(self: T) -> T:
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()


class PictureHandle(Handle):
    """A handle whose player shows pictures: subclasses call _init_pictures in their
    constructor and _attach_pictures once the handle is known."""

    _user: int

    def _init_pictures(self, on_picture: Optional[PictureCallback],
                       on_sound: Optional[SoundCallback], on_draw: Optional[DrawHandler],
                       pictures: bool, queue_size: int) -> None:
        # NumPy is checked here, before anything starts: a missing NumPy is one clear error,
        # never a failure inside every callback of the stream.
        if on_picture is not None or on_sound is not None or on_draw is not None or pictures:
            require_numpy()
        self._on_picture, self._on_sound, self._on_draw = on_picture, on_sound, on_draw
        self._pictures: Optional[Feed[Picture]] = Feed(queue_size) if pictures else None

    def _attach_pictures(self, handle: int) -> None:
        if self._on_picture or self._on_sound or self._pictures:
            lib.NET_SetDecodeCallback(handle, _on_decode, self._user)
        if self._on_draw:
            lib.NET_SetDrawCallback(handle, _on_draw)

    def _close_pictures(self) -> None:
        if self._pictures is not None:
            self._pictures.close()

    # ---- player requests ----

    def snapshot(self, path: Union[str, "os.PathLike[str]"], timeout: float = 0.0) -> None:
        """Writes the last picture to a file (JPEG, PNG or BMP by its extension). There is no
        picture before the first key frame: with a timeout, it tries again until one came."""
        handle = self._need_handle("NET_ClientCapturePicture")
        deadline = time.monotonic() + timeout
        while not lib.NET_ClientCapturePicture(handle, str(path).encode(), 0):
            if time.monotonic() >= deadline:
                raise Error("NET_ClientCapturePicture", None,
                            f"no picture to write into {path} (none decoded yet, or the file "
                            "cannot be written)")
            time.sleep(0.05)
            handle = self._need_handle("NET_ClientCapturePicture")

    def set_window(self, window: int) -> None:
        """Shows the pictures in an X11 window (its id), 0 for none."""
        if not lib.NET_ClientSetWnd(self._need_handle("NET_ClientSetWnd"), window):
            raise Error("NET_ClientSetWnd", None, f"cannot show in window {window}")

    def refresh_window(self) -> None:
        """Draws the last picture again."""
        if not lib.NET_ClientRefreshWnd(self._need_handle("NET_ClientRefreshWnd")):
            raise Error("NET_ClientRefreshWnd", None, "the pictures are not shown in a window")

    def show_rect(self, left: Optional[int] = None, top: Optional[int] = None,
                  right: Optional[int] = None, bottom: Optional[int] = None) -> None:
        """Shows only that area of the picture; no arguments show the whole picture."""
        handle = self._need_handle("NET_ShowRect")
        if left is None:
            lib.NET_ShowRect(handle, None)
        else:
            lib.NET_ShowRect(handle, ctypes.byref(NetRect(left, top, right, bottom)))

    def play_audio(self, on: bool = True) -> None:
        call = "NET_ClientPlayAudio" if on else "NET_ClientStopAudio"
        if not getattr(lib, call)(self._need_handle(call)):
            raise Error(call, None, "no sound output or no stream")

    def pictures(self, timeout: Optional[float] = None) -> Iterator[Picture]:
        """Yields the pictures kept with pictures=True until the handle stops; raises
        TimeoutError when none came for `timeout` seconds."""
        yield from drain(self._pictures, "pictures", timeout)

    # ---- from the library's threads ----

    def _picture_time(self, port: int) -> float:
        """The time of a picture as it arrives (see Picture.time): the host's clock."""
        return time.time()

    def _draw(self, pixels: Any, width: int, height: int, stride: int) -> None:
        import numpy as np

        rows = (ctypes.c_uint8 * (stride * height)).from_address(ctypes.addressof(pixels.contents))
        view = np.frombuffer(memoryview(rows), np.uint8).reshape(height, stride)[:, :4 * width]
        _dispatch.call_host("draw", self._on_draw, view.reshape(height, width, 4))

    def _decoded(self, port: int, data: Any, size: int, width: int, height: int,
                 kind: int) -> None:
        import numpy as np

        if kind == DECODED_I420:
            need = i420_size(width, height)
            if width <= 0 or height <= 0 or size < need:
                return
            picture = Picture(width, height, self._picture_time(port),
                              np.ctypeslib.as_array(data, (need,)).copy())
            if self._pictures is not None:
                self._pictures.put(picture)
            if self._on_picture is not None:
                _dispatch.call_host("picture", self._on_picture, picture)
        elif kind == DECODED_PCM16 and self._on_sound is not None:
            samples = np.ctypeslib.as_array(data, (size - size % 2,)).copy().view("<i2")
            _dispatch.call_host("sound", self._on_sound, Sound(samples, width, time.time()))
