"""Two-way talk with a device over its command port: the local microphone to the device, the
device's sound to the local output (the player library's sound devices)."""
import ctypes
import threading
from typing import Optional, Union

from . import _dispatch, runtime
from ._handle import Handle
from ._library import lib
from .codes import Reason, as_enum
from .errors import Error
from .login import Login, command_login
from .records import DeviceLoginInfo

NO_HANDLE = (0, -1)


class Talk(Handle):
    """Talk(host, command_port, user=, password=) or Talk(login=Login(...)): starts talking
    at once and goes on until stop() (or the end of a `with` block). Raises trelvik.Error when
    the device is busy talking to someone else, cannot be reached, or the microphone cannot be
    opened."""

    _noun = "talk"

    def __init__(self, host: Optional[str] = None, port: Optional[int] = None, *, user: str = "",
                 password: str = "", login: Union[Login, DeviceLoginInfo, None] = None):
        record = command_login(host, port, user, password, login)
        self._lock = threading.Lock()
        self._handle: Optional[int] = None  # guarded by _lock
        runtime.start()
        handle: int = lib.NET_TalkGetHandle(ctypes.byref(record))
        if handle in NO_HANDLE:
            raise Error("NET_TalkGetHandle", None, "no talk handle")
        result: int = lib.NET_ClientStartTalk(handle)
        if result != 0:
            lib.NET_ClientStopTalk(handle)
            lib.NET_ClientStop(handle)
            if result == -2:
                raise Error("NET_ClientStartTalk", None, "the device is busy talking")
            if result == -1:
                raise Error("NET_ClientStartTalk", None,
                            "no talk: no connection, or the device did not accept")
            raise Error("NET_ClientStartTalk", None,
                        f"the microphone cannot be opened (the player gave {result})")
        with self._lock:
            self._handle = handle
            self._reason: int = 0  # guarded by _lock: why the talk was lost, kept at the stop
        self._user = _dispatch.register(self)  # stopped at the interpreter's exit if still on

    def __repr__(self) -> str:
        handle = self.handle
        return f"<trelvik.Talk {'stopped' if handle is None else f'handle {handle}'}>"

    @property
    def last_reason(self) -> Union[Reason, int]:
        """Why the talk was lost: Reason.CLOSED when the device closed or broke the connection,
        Reason.TIMEOUT when it stopped taking the sound; Reason.NONE while the talk goes on and
        when it ended by stop() or by the device's end of talk. Kept after stop()."""
        with self._lock:
            handle, reason = self._handle, self._reason
        if handle is not None:
            reason = lib.NET_GetClientLastError(handle)
        return as_enum(Reason, reason)

    def stop(self) -> None:
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is not None:
                self._reason = lib.NET_GetClientLastError(handle)
        if handle is not None:
            lib.NET_ClientStopTalk(handle)
            lib.NET_ClientStop(handle)
            _dispatch.unregister(self._user)

    close = stop
