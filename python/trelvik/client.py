"""Client: one live stream of a device, over the library's live handle."""
import ctypes
import os
import re
import threading
import time
from typing import Any, Callable, Dict, Iterator, NamedTuple, Optional, Tuple, Union

from . import _dispatch
from ._handle import (DrawHandler, Feed, MessageHandler, PictureCallback, PictureHandle,
                      SoundCallback, drain, message_trampoline)
from ._library import StreamCallback, lib
from .codes import FrameKind, LinkState, Message, Reason, RecordType, as_enum
from .errors import Error
from .login import Login, copy_record
from .media import Frame, StreamInfo, frame_from_block, info_from_block
from .records import ClientParam, DeviceLoginInfo, NetUrlOptions, StreamInfoBlock
from . import runtime

NO_HANDLE = (0, -1)


def _route_stream(handle: int, data: Any, length: int, info: Optional[int], user: int) -> None:
    client = _dispatch.lookup(user)
    if client is None or not info or length < 0:
        return
    block = StreamInfoBlock.from_buffer_copy(ctypes.string_at(info, ctypes.sizeof(StreamInfoBlock)))
    client._stream(block, data, length)


_on_stream = StreamCallback(_route_stream)  # held by the library for as long as the module


class BitRate(NamedTuple):
    """The display's last measured bit rate (Kibit/s) and frame rate."""

    kbit_per_second: int
    frames_per_second: int


class Client(PictureHandle):
    """A live stream: Client(url, transport=, user=, password=) or Client(login=Login(...)).

    url may be rtsp:// or rtsps:// (IPv6 hosts in brackets); tls_fingerprint pins the SHA-256
    fingerprint of an rtsps:// camera's certificate instead of the system's trust store.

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
    on. Snapshot messages of a decoding stream (a window or a picture callback) come on the
    thread that called snapshot(), inside the call; else on a library thread once the next
    picture was decoded and written.
    """

    def __init__(self, url: Optional[str] = None, *,
                 login: Union[Login, DeviceLoginInfo, None] = None, transport: str = "tcp",
                 user: str = "", password: str = "", http_port: int = 0, window: int = 0,
                 on_frame: Optional[Callable[[Frame], object]] = None,
                 on_message: Optional[MessageHandler] = None,
                 on_picture: Optional[PictureCallback] = None,
                 on_sound: Optional[SoundCallback] = None,
                 on_draw: Optional[DrawHandler] = None, frames: bool = False,
                 pictures: bool = False, queue_size: int = 64, tls_fingerprint: str = ""):
        if (url is None) == (login is None):
            raise TypeError("give either url or login")
        self._on_frame, self._on_message = on_frame, on_message
        self._init_pictures(on_picture, on_sound, on_draw, pictures, queue_size)
        self._frames: Optional[Feed[Frame]] = Feed(queue_size) if frames else None
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._handle = None  # guarded by _lock
        self._stopped = False  # guarded by _lock
        self._link: Optional[Union[Message, int]] = None  # the last link message; _lock
        self._stream_info: Optional[StreamInfo] = None  # guarded by _lock
        self._snapshots_written: Dict[str, int] = {}  # MSG_SNAPSHOT_OK per path; _lock
        # The export that started the stream: errors of the start name it.
        self._start_call = ("NET_ClientStart" if url is None else
                            "NET_ClientStartUrlEx" if tls_fingerprint else "NET_ClientStartUrl")
        self.url = url
        self._tls_fingerprint = tls_fingerprint
        if login is None:
            record = Login("", 0, 0, user, password, transport, http_port, window).to_record()
        else:
            record = copy_record(login)
            if isinstance(login, Login):
                self.url = f"rtsp://{login.host}:{login.port}/{login.stream}"
        runtime.start()
        self._user = _dispatch.register(self)
        record.userValue = self._user
        record.messageCallback = ctypes.cast(message_trampoline, ctypes.c_void_p).value
        try:
            self._start(record, url)
        except BaseException:
            _dispatch.unregister(self._user)
            raise

    def _start(self, record: DeviceLoginInfo, url: Optional[str]) -> None:
        handle: int
        if url is not None and self._tls_fingerprint:
            options = NetUrlOptions()
            options.tlsFingerprint = self._tls_fingerprint.encode("ascii")
            handle = lib.NET_ClientStartUrlEx(url.encode("utf-8"), ctypes.byref(record),
                                              _on_stream, ctypes.byref(options))
        elif url is not None:
            handle = lib.NET_ClientStartUrl(url.encode("utf-8"), ctypes.byref(record), _on_stream)
        else:
            handle = lib.NET_ClientStart(ctypes.byref(record), _on_stream)
        if handle in NO_HANDLE:
            raise runtime.last_error(self._start_call)
        with self._lock:
            self._handle = handle
            stop_now = self._stopped  # stop() came from a callback before the handle was known
        if stop_now:
            self._stopped = False
            self.stop()
            return
        self._attach_pictures(handle)

    def __repr__(self) -> str:
        # Credentials in the URL stay out of logs and tracebacks.
        where = re.sub(r"//[^/@]*@", "//", self.url or "")
        state = f"handle {self.handle}" if self.running else "stopped"
        return f"<trelvik.Client {where} {state}>"

    # ---- life ----

    def stop(self) -> None:
        """Stops the stream; no callback of this client comes after it returns (called from
        inside one of them, the library finishes the stop on a thread of its own)."""
        with self._lock:
            handle, self._handle = self._handle, None
            self._stopped = True
            self._changed.notify_all()
        if handle is not None:
            lib.NET_ClientStop(handle)
        _dispatch.unregister(self._user)
        if self._frames is not None:
            self._frames.close()
        self._close_pictures()

    close = stop
    _noun = "client"

    # ---- state ----

    @property
    def link_state(self) -> Union[LinkState, int]:
        """The link's state; trelvik.Error (Reason.NO_HANDLE) once the client is stopped."""
        state: int = lib.NET_GetClientLinkState(self._need_handle("NET_GetClientLinkState"))
        if state == LinkState.NO_HANDLE:  # stopped meanwhile, from another thread
            raise Error("NET_GetClientLinkState", Reason.NO_HANDLE, "the client is stopped")
        return as_enum(LinkState, state)

    @property
    def bitrate(self) -> Optional[BitRate]:
        """BitRate(kbit_per_second, frames_per_second), None while no stream is shown."""
        kbit, fps = ctypes.c_int32(), ctypes.c_int32()
        if not lib.NET_GetBitStreamInfo(self._need_handle("NET_GetBitStreamInfo"),
                                        ctypes.byref(kbit), ctypes.byref(fps)):
            return None
        return BitRate(kbit.value, fps.value)

    @property
    def params(self) -> ClientParam:
        """The stream's ClientParam record (width, height, frameRate, videoCodec, ...)."""
        param = ClientParam()
        if not lib.NET_GetClientParam(self._need_handle("NET_GetClientParam"),
                                      ctypes.byref(param)):
            raise Error("NET_GetClientParam", Reason.NO_HANDLE, "no such handle")
        return param

    @property
    def last_reason(self) -> Union[Reason, int]:
        """Why the last connection attempt failed (a Reason), Reason.NONE once one succeeded."""
        return as_enum(Reason, lib.NET_GetClientLastError(self._need_handle(
            "NET_GetClientLastError")))

    @property
    def dropped(self) -> Tuple[int, int]:
        """How many frames and pictures the iterators lost to a full queue: (frames, pictures)."""
        return (self._frames.dropped_count() if self._frames else 0,
                self._pictures.dropped_count() if self._pictures else 0)

    @property
    def stream_info(self) -> Optional[StreamInfo]:
        """The stream's description (StreamInfo), None before it arrived."""
        with self._lock:
            return self._stream_info

    def wait_connected(self, timeout: float = 10.0, until_given_up: bool = False) -> None:
        """Waits for the link to come up. Raises trelvik.Error with the library's reason as
        soon as a connection attempt failed (the library goes on trying within its budget), or
        with until_given_up=True only once the library gave the link up; raises TimeoutError
        when `timeout` seconds passed first."""
        deadline = time.monotonic() + timeout
        while True:
            with self._changed:
                link, handle = self._link, self._handle
                if handle is None:
                    raise Error(self._start_call, Reason.NO_HANDLE, "the client is stopped")
            if link == Message.LINK_OK:
                return
            reason: int = lib.NET_GetClientLastError(handle)
            if link == Message.LINK_FAILED or (reason != Reason.NONE and not until_given_up):
                raise Error(self._start_call, reason, runtime.error_text(reason))
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no link within {timeout} s")
            # A failed attempt shows in the handle's reason without a message: look again soon.
            with self._changed:
                self._changed.wait(min(left, 0.05))

    # ---- requests ----

    def record(self, path: Union[str, "os.PathLike[str]"],
               kind: Union[RecordType, int] = RecordType.MP4) -> None:
        """Records the stream into a local file (MP4, TS or the raw video) until stop_record().

        Asked for before the link is up or before the stream's frame rate is known (from its
        description, else the first measurement a few seconds in), the library holds it and
        starts it then, at the next key frame, with Message.RECORD_STARTED. After a
        reconnection it goes on in a new file beside the first (live-2.mp4, ...), announced by
        Message.RECORD_NEXT_FILE with the new path. Raises trelvik.Error when the library
        refuses it (the file cannot be made)."""
        handle = self._need_handle("NET_ClientStartRecord")
        if not lib.NET_ClientStartRecord(handle, str(path).encode(), int(kind)):
            raise Error("NET_ClientStartRecord", None, f"cannot record into {path}")

    def stop_record(self) -> None:
        lib.NET_ClientStopRecord(self._need_handle("NET_ClientStopRecord"))

    @property
    def image_params(self) -> Dict[str, Optional[str]]:
        """What the library holds of the image parameters (NET_ClientGetVideoParam): for
        brightness, contrast, saturation and sharpness the character it gives, None where it
        gives none. The library does not ask the device for them."""
        handle = self._need_handle("NET_ClientGetVideoParam")
        outputs = [ctypes.create_string_buffer(1) for _ in range(4)]
        if not lib.NET_ClientGetVideoParam(handle, *outputs):
            raise Error("NET_ClientGetVideoParam", Reason.NO_HANDLE, "no such handle")
        names = ("brightness", "contrast", "saturation", "sharpness")
        return {name: (out.raw.decode("latin-1") if out.raw != b"\0" else None)
                for name, out in zip(names, outputs)}

    def set_image_params(self, brightness: int, contrast: int, saturation: int, sharpness: int,
                         defaults: bool = False) -> None:
        """Sets the device's image parameters (0..255 each), or its defaults."""
        if not lib.NET_ClientSetVideoParam(self._need_handle("NET_ClientSetVideoParam"),
                                           brightness, contrast, saturation, sharpness,
                                           1 if defaults else 0):
            raise Error("NET_ClientSetVideoParam", None, "the device refused the parameters")

    # ---- iterators ----

    def frames(self, timeout: Optional[float] = None) -> Iterator[Frame]:
        """Yields the frames kept with frames=True until the client stops; raises TimeoutError
        when none came for `timeout` seconds."""
        yield from drain(self._frames, "frames", timeout)

    def snapshot(self, path: Union[str, "os.PathLike[str]"], timeout: float = 0.0) -> None:
        """Writes the last picture to a file (JPEG, PNG or BMP by its extension). A stream that
        nothing decodes (no window, no picture callback) is written from the next picture the
        library decodes for it, within one group of pictures: with a timeout the call waits for
        that (raising trelvik.Error when none was written in time), without one it returns at
        once and MSG_SNAPSHOT_OK / _FAILED tell the outcome."""
        deadline = time.monotonic() + timeout
        key = str(path)
        with self._lock:
            before = self._snapshots_written.get(key, 0)
        super().snapshot(path, timeout)
        if timeout <= 0:
            return
        with self._changed:
            written = self._changed.wait_for(
                lambda: self._snapshots_written.get(key, 0) > before,
                max(0.0, deadline - time.monotonic()))
        if not written:
            raise Error("NET_ClientCapturePicture", None,
                        f"no picture written into {path} within {timeout} s")

    # ---- from the library's threads ----

    def _message(self, code: Union[Message, int], parameter: Any) -> None:
        if code == Message.SNAPSHOT_OK:
            with self._changed:
                self._snapshots_written[parameter] = self._snapshots_written.get(parameter, 0) + 1
                self._changed.notify_all()
        if code in (Message.LINK_OK, Message.LINK_FAILED, Message.LINK_RECONNECT,
                    Message.LINK_CONNECTING):
            with self._changed:
                self._link = code
                self._changed.notify_all()
        if self._on_message is not None:
            _dispatch.call_host("message", self._on_message, code, parameter)

    def _stream(self, block: StreamInfoBlock, data: Any, length: int) -> None:
        now = time.time()
        if block.kind == FrameKind.HEADER:
            with self._lock:
                self._stream_info = info_from_block(block)
            return
        if self._frames is None and self._on_frame is None:
            return  # nobody takes frames: their bytes are not copied
        if block.kind not in (FrameKind.VIDEO, FrameKind.AUDIO):
            return  # a kind this package does not know
        frame = frame_from_block(block, ctypes.string_at(data, length) if length else b"", now)
        if self._frames is not None:
            self._frames.put(frame)
        if self._on_frame is not None:
            _dispatch.call_host("frame", self._on_frame, frame)
