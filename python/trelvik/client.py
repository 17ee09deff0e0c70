"""Client: one live stream of a device, over the library's live handle."""
import collections
import ctypes
import re
import threading
import time

from . import _dispatch
from ._library import DecodeCallback, DrawCallback, MessageCallback, StreamCallback, lib
from .codes import LinkState, Message, Reason, RecordType, as_enum
from .errors import Error
from .login import Login, copy_record
from .media import Picture, Sound, frame_from_block, i420_size, info_from_block
from .records import ClientParam, NetRect, StreamInfoBlock
from . import runtime

DECODED_I420 = 0
DECODED_PCM16 = 1
NO_HANDLE = (0, -1)


def _text(pointer):
    return ctypes.string_at(pointer).decode("utf-8", "replace") if pointer else ""


def _message_parameter(code, parameter):
    """The message's parameter as Python: the path of a snapshot, a download percentage."""
    if code == Message.SNAPSHOT_OK:
        return _text(parameter)
    if code in (Message.DOWNLOAD_PROGRESS, Message.DOWNLOAD_DONE):
        return ctypes.c_int32.from_address(parameter).value if parameter else 0
    return parameter


@MessageCallback
def _on_message(handle, code, parameter, user):
    client = _dispatch.lookup(user)
    if client is not None:
        client._message(as_enum(Message, code), parameter)


@StreamCallback
def _on_stream(handle, data, length, info, user):
    client = _dispatch.lookup(user)
    if client is None or not info or length < 0:
        return
    block = StreamInfoBlock.from_buffer_copy(ctypes.string_at(info, ctypes.sizeof(StreamInfoBlock)))
    client._stream(block, ctypes.string_at(data, length) if length else b"")


@DecodeCallback
def _on_decode(handle, port, data, size, width, height, kind, user):
    client = _dispatch.lookup(user)
    if client is not None and data and size > 0:
        client._decoded(data, size, width, height, kind)


@DrawCallback
def _on_draw(port, pixels, width, height, stride, user):
    client = _dispatch.lookup(user or 0)
    if client is not None and pixels and width > 0 and height > 0 and stride >= 4 * width:
        client._draw(pixels, width, height, stride)


class BitRate(collections.namedtuple("BitRate", "kbit_per_second frames_per_second")):
    """The display's last measured bit rate (Kibit/s) and frame rate."""


class _Feed:
    """A bounded queue between a library thread and a host iterator; the oldest item goes first
    when it is full (a slow reader loses old frames, never stalls the stream)."""

    END = object()

    def __init__(self, size):
        self._items = collections.deque(maxlen=max(1, size))
        self._ready = threading.Condition()
        self.dropped = 0  # guarded by _ready
        self._closed = False

    def put(self, item):
        with self._ready:
            if self._closed:
                return
            if len(self._items) == self._items.maxlen:
                self.dropped += 1
            self._items.append(item)
            self._ready.notify()

    def dropped_count(self):
        with self._ready:
            return self.dropped

    def close(self):
        with self._ready:
            self._closed = True
            self._ready.notify_all()

    def get(self, timeout):
        with self._ready:
            if not self._ready.wait_for(lambda: self._items or self._closed, timeout):
                raise TimeoutError(f"nothing arrived within {timeout} s")
            return self._items.popleft() if self._items else self.END


class Client:
    """A live stream: Client(url, transport=, user=, password=) or Client(login=Login(...)).

    Callables given as on_frame(frame), on_message(code, parameter), on_picture(picture),
    on_sound(sound) and on_draw(pixels) run on the library's threads; what they raise is
    logged through `logging` (logger "trelvik") and the stream goes on. frames=True and
    pictures=True keep the last `queue_size` items for the frames() and pictures() iterators.
    Pictures and sound are decoded only when on_picture, on_sound or pictures=True asks for
    them. on_draw gets the picture about to be shown in the window (window=, an X11 window id)
    as a writable height x width x 4 NumPy view (bytes B, G, R, X), valid only during the
    call: what it draws there is shown.

    The stream starts in the constructor (which raises trelvik.Error when the start fails) and
    runs until stop(), even when no reference to it is left; `with Client(...) as c:` stops it
    on leaving the block. While the link is down the library reconnects within its budget
    (trelvik.set_wait_time).

    Methods may be called from any thread. Inside one of its callbacks call only its stop(),
    link_state, bitrate, params, last_reason and stream_info (and any method of other clients):
    the others do network or player work that may wait for the very thread the callback runs
    on. Snapshot messages come on the thread that called snapshot(), inside the call.
    """

    def __init__(self, url=None, *, login=None, transport="tcp", user="", password="",
                 http_port=0, window=0, on_frame=None, on_message=None, on_picture=None,
                 on_sound=None, on_draw=None, frames=False, pictures=False, queue_size=64):
        if (url is None) == (login is None):
            raise TypeError("give either url or login")
        self._on_frame, self._on_message = on_frame, on_message
        self._on_picture, self._on_sound, self._on_draw = on_picture, on_sound, on_draw
        self._frames = _Feed(queue_size) if frames else None
        self._pictures = _Feed(queue_size) if pictures else None
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._handle = None  # guarded by _lock
        self._stopped = False  # guarded by _lock
        self._link = None  # the last link message; guarded by _lock
        self._stream_info = None  # guarded by _lock
        self.url = url
        if url is not None:
            record = Login("", 0, 0, user, password, transport, http_port, window).to_record()
        else:
            record = copy_record(login)
            if isinstance(login, Login):
                self.url = f"rtsp://{login.host}:{login.port}/{login.stream}"
        runtime.start()
        self._user = _dispatch.register(self)
        record.userValue = self._user
        record.messageCallback = ctypes.cast(_on_message, ctypes.c_void_p).value
        try:
            self._start(record, url)
        except BaseException:
            _dispatch.unregister(self._user)
            raise

    def _start(self, record, url):
        if url is not None:
            handle = lib.NET_ClientStartUrl(url.encode("utf-8"), ctypes.byref(record), _on_stream)
            call = "NET_ClientStartUrl"
        else:
            handle = lib.NET_ClientStart(ctypes.byref(record), _on_stream)
            call = "NET_ClientStart"
        if handle in NO_HANDLE:
            raise runtime.last_error(call)
        with self._lock:
            self._handle = handle
            stop_now = self._stopped  # stop() came from a callback before the handle was known
        if stop_now:
            self._stopped = False
            self.stop()
            return
        if self._on_picture or self._on_sound or self._pictures:
            lib.NET_SetDecodeCallback(handle, _on_decode, self._user)
        if self._on_draw:
            lib.NET_SetDrawCallback(handle, _on_draw)

    def __repr__(self):
        # Credentials in the URL stay out of logs and tracebacks.
        where = re.sub(r"//[^/@]*@", "//", self.url or "")
        state = f"handle {self.handle}" if self.running else "stopped"
        return f"<trelvik.Client {where} {state}>"

    # ---- life ----

    def stop(self):
        """Stops the stream; no callback of this client comes after it returns (called from
        inside one of them, the library finishes the stop on a thread of its own)."""
        with self._lock:
            handle, self._handle = self._handle, None
            self._stopped = True
            self._changed.notify_all()
        if handle is not None:
            lib.NET_ClientStop(handle)
        _dispatch.unregister(self._user)
        for feed in (self._frames, self._pictures):
            if feed is not None:
                feed.close()

    close = stop

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    @property
    def running(self):
        with self._lock:
            return self._handle is not None

    @property
    def handle(self):
        """The library's handle (an int), None once stopped."""
        with self._lock:
            return self._handle

    def _need_handle(self, call):
        with self._lock:
            if self._handle is None:
                raise Error(call, Reason.BAD_ARGUMENT, "the client is stopped")
            return self._handle

    # ---- state ----

    @property
    def link_state(self):
        return as_enum(LinkState, lib.NET_GetClientLinkState(self._need_handle(
            "NET_GetClientLinkState")))

    @property
    def bitrate(self):
        """BitRate(kbit_per_second, frames_per_second), None while no stream is shown."""
        kbit, fps = ctypes.c_int32(), ctypes.c_int32()
        if not lib.NET_GetBitStreamInfo(self._need_handle("NET_GetBitStreamInfo"),
                                        ctypes.byref(kbit), ctypes.byref(fps)):
            return None
        return BitRate(kbit.value, fps.value)

    @property
    def params(self):
        """The stream's ClientParam record (width, height, frameRate, videoCodec, ...)."""
        param = ClientParam()
        if not lib.NET_GetClientParam(self._need_handle("NET_GetClientParam"),
                                      ctypes.byref(param)):
            raise Error("NET_GetClientParam", Reason.BAD_ARGUMENT, "no such handle")
        return param

    @property
    def last_reason(self):
        """Why the last connection attempt failed (a Reason), Reason.NONE once one succeeded."""
        return as_enum(Reason, lib.NET_GetClientLastError(self._need_handle(
            "NET_GetClientLastError")))

    @property
    def dropped(self):
        """How many frames and pictures the iterators lost to a full queue: (frames, pictures)."""
        return tuple(feed.dropped_count() if feed else 0
                     for feed in (self._frames, self._pictures))

    @property
    def stream_info(self):
        """The stream's description (StreamInfo), None before it arrived."""
        with self._lock:
            return self._stream_info

    def wait_connected(self, timeout=10.0, until_given_up=False):
        """Waits for the link to come up. Raises trelvik.Error with the library's reason as
        soon as a connection attempt failed (the library goes on trying within its budget), or
        with until_given_up=True only once the library gave the link up; raises TimeoutError
        when `timeout` seconds passed first."""
        deadline = time.monotonic() + timeout
        while True:
            with self._changed:
                link, handle = self._link, self._handle
                if handle is None:
                    raise Error("NET_ClientStart", Reason.BAD_ARGUMENT, "the client is stopped")
            if link == Message.LINK_OK:
                return
            reason = lib.NET_GetClientLastError(handle)
            if link == Message.LINK_FAILED or (reason != Reason.NONE and not until_given_up):
                raise Error("NET_ClientStart", reason, runtime.error_text(reason))
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no link within {timeout} s")
            # A failed attempt shows in the handle's reason without a message: look again soon.
            with self._changed:
                self._changed.wait(min(left, 0.05))

    # ---- requests ----

    def record(self, path, kind=RecordType.MP4):
        """Records the stream into a local file (MP4, TS or the raw video) until stop_record().

        True: the recording started. False: the library holds it until it has measured the
        stream's frame rate (a few seconds after the link came up) and starts it then, sending
        Message.RECORD_STARTED with the first frame written. Raises trelvik.Error when the
        recording could not start although the rate was known."""
        handle = self._need_handle("NET_ClientStartRecord")
        if lib.NET_ClientStartRecord(handle, str(path).encode(), int(kind)):
            return self._rate_known(handle)
        if not self._rate_known(handle):
            return False
        raise Error("NET_ClientStartRecord", None, f"cannot record into {path}")

    @staticmethod
    def _rate_known(handle):
        kbit, fps = ctypes.c_int32(), ctypes.c_int32()
        return bool(lib.NET_GetBitStreamInfo(handle, ctypes.byref(kbit), ctypes.byref(fps))
                    and fps.value > 0)

    def stop_record(self):
        lib.NET_ClientStopRecord(self._need_handle("NET_ClientStopRecord"))

    def snapshot(self, path, timeout=0.0):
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

    def set_window(self, window):
        """Shows the stream in an X11 window (its id), 0 for none."""
        if not lib.NET_ClientSetWnd(self._need_handle("NET_ClientSetWnd"), window):
            raise Error("NET_ClientSetWnd", None, f"cannot show in window {window}")

    def refresh_window(self):
        """Draws the last picture again."""
        if not lib.NET_ClientRefreshWnd(self._need_handle("NET_ClientRefreshWnd")):
            raise Error("NET_ClientRefreshWnd", None, "the stream is not shown in a window")

    def show_rect(self, left=None, top=None, right=None, bottom=None):
        """Shows only that area of the picture; no arguments show the whole picture."""
        handle = self._need_handle("NET_ShowRect")
        if left is None:
            lib.NET_ShowRect(handle, None)
        else:
            lib.NET_ShowRect(handle, ctypes.byref(NetRect(left, top, right, bottom)))

    def play_audio(self, on=True):
        call = "NET_ClientPlayAudio" if on else "NET_ClientStopAudio"
        if not getattr(lib, call)(self._need_handle(call)):
            raise Error(call, None, "no sound output or no stream")

    def set_image_params(self, brightness, contrast, saturation, sharpness, defaults=False):
        """Sets the device's image parameters (0..255 each), or its defaults."""
        if not lib.NET_ClientSetVideoParam(self._need_handle("NET_ClientSetVideoParam"),
                                           brightness, contrast, saturation, sharpness,
                                           1 if defaults else 0):
            raise Error("NET_ClientSetVideoParam", None, "the device refused the parameters")

    # ---- iterators ----

    def frames(self, timeout=None):
        """Yields the frames kept with frames=True until the client stops; raises TimeoutError
        when none came for `timeout` seconds."""
        yield from self._drain(self._frames, "frames", timeout)

    def pictures(self, timeout=None):
        """Yields the pictures kept with pictures=True, as frames() does."""
        yield from self._drain(self._pictures, "pictures", timeout)

    @staticmethod
    def _drain(feed, name, timeout):
        if feed is None:
            raise ValueError(f"make the client with {name}=True to iterate over its {name}")
        while True:
            item = feed.get(timeout)
            if item is feed.END:
                return
            yield item

    # ---- from the library's threads ----

    def _message(self, code, parameter):
        if code in (Message.LINK_OK, Message.LINK_FAILED, Message.LINK_RECONNECT,
                    Message.LINK_CONNECTING):
            with self._changed:
                self._link = code
                self._changed.notify_all()
        if self._on_message is not None:
            _dispatch.call_host("message", self._on_message, code,
                                _message_parameter(code, parameter))

    def _stream(self, block, data):
        now = time.time()
        if block.kind == 2:
            with self._lock:
                self._stream_info = info_from_block(block)
            return
        frame = frame_from_block(block, data, now)
        if self._frames is not None:
            self._frames.put(frame)
        if self._on_frame is not None:
            _dispatch.call_host("frame", self._on_frame, frame)

    def _draw(self, pixels, width, height, stride):
        import numpy as np

        rows = (ctypes.c_uint8 * (stride * height)).from_address(ctypes.addressof(pixels.contents))
        view = np.frombuffer(rows, np.uint8).reshape(height, stride)[:, :4 * width]
        _dispatch.call_host("draw", self._on_draw, view.reshape(height, width, 4))

    def _decoded(self, data, size, width, height, kind):
        now = time.time()
        import numpy as np

        if kind == DECODED_I420:
            need = i420_size(width, height)
            if width <= 0 or height <= 0 or size < need:
                return
            picture = Picture(width, height, now, np.ctypeslib.as_array(data, (need,)).copy())
            if self._pictures is not None:
                self._pictures.put(picture)
            if self._on_picture is not None:
                _dispatch.call_host("picture", self._on_picture, picture)
        elif kind == DECODED_PCM16 and self._on_sound is not None:
            samples = np.ctypeslib.as_array(data, (size - size % 2,)).copy().view("<i2")
            _dispatch.call_host("sound", self._on_sound, Sound(samples, width, now))
