"""The library as a whole: start-up and clean-up, settings, failure reasons, diagnostic lines,
device information."""
import atexit
import ctypes
import dataclasses
import logging
import threading
from typing import Optional, Union

from . import _dispatch
from ._library import LogCallback, lib
from .codes import LogLevel, Reason
from .errors import Error
from .login import Login, copy_record
from .records import DeviceInfoRecord, DeviceLoginInfo

_lock = threading.Lock()
_started = False  # guarded by _lock
_library_log = logging.getLogger("trelvik.library")
_PYTHON_LEVEL = {LogLevel.ERROR: logging.ERROR, LogLevel.INFO: logging.INFO,
                 LogLevel.DEBUG: logging.DEBUG}


def start() -> None:
    """Starts the library once (NET_Startup); clients do it themselves."""
    global _started
    with _lock:
        if not _started:
            lib.NET_Startup()
            atexit.register(_finish)
            _started = True


def _finish() -> None:
    # Every client is stopped (its threads joined) before the interpreter goes away.
    for client in _dispatch.registered():
        client.stop()
    log_to_stderr()
    lib.NET_Cleanup()


def error_text(code: int) -> str:
    text: bytes = lib.NET_GetErrorText(int(code))
    return text.decode("utf-8", "replace")


def last_error(call: str) -> Error:
    """The Error for an export that failed just now on this thread, with the library's reason."""
    code: int = lib.NET_GetLastError()
    if code == Reason.NONE:
        return Error(call, None, "failed; the library gave no reason")
    return Error(call, code, error_text(code))


def library_version() -> str:
    """The version of the library that runs, "major.minor.patch"."""
    version: bytes = lib.NET_GetVersion()
    return version.decode()


def set_wait_time(wait_seconds: int = 5, reconnect_budget: int = 3,
                  reconnect_pause_seconds: int = 10) -> None:
    """Answer time-out, failed attempts before a link is given up (-1: never), pause between
    attempts. Read by each live handle when it is made and after each connection."""
    lib.NET_SetWaitTime(wait_seconds, reconnect_budget, reconnect_pause_seconds)


def set_alarm(polling: bool = True, interval_ms: int = 1000) -> None:
    """Whether connected clients poll the device's alarm state (Message.ALARM), and how often."""
    lib.NET_SetAlarm(1 if polling else 0, interval_ms)


def set_key_encryption_key(key: str) -> None:
    """The 8-character key that decrypts devices' stream keys."""
    if not lib.NET_SetKeyEncryptionKey(key.encode()):
        raise ValueError("the key must be at least 8 characters")


def _log_line(level: int, line: Optional[bytes], user: Optional[int]) -> None:
    text = line.decode("utf-8", "replace").rstrip("\n") if line else ""
    _library_log.log(_PYTHON_LEVEL.get(LogLevel(level) if level in (0, 1, 2) else LogLevel.INFO,
                                       logging.INFO), "%s", text)


_on_log = LogCallback(_log_line)


def log_to_python(level: Union[LogLevel, int] = LogLevel.INFO) -> None:
    """Sends the library's diagnostic lines at or above `level` to the logger "trelvik.library"
    instead of stderr."""
    lib.NET_SetLogCallback(_on_log, int(level), None)


def log_to_stderr(level: Union[LogLevel, int] = LogLevel.ERROR) -> None:
    """Sends the library's diagnostic lines at or above `level` to stderr (the default)."""
    lib.NET_SetLogCallback(LogCallback(0), int(level), None)  # a null callback


@dataclasses.dataclass(frozen=True)
class DeviceInfo:
    network_address: str
    mac_address: str
    software_version: str
    device_name: str
    channel_count: int  # -1 when the device sent no number


def device_info(host: Optional[str] = None, http_port: int = 80, user: str = "",
                password: str = "", *,
                login: Union[Login, DeviceLoginInfo, None] = None) -> DeviceInfo:
    """The device's information over HTTP: device_info("10.0.0.5", 80, "admin", "pw") or
    device_info(login=Login(...)). Raises trelvik.Error with the reason when it fails."""
    if (host is None) == (login is None):
        raise TypeError("give either host or login")
    if login is None:
        assert host is not None
        login = Login(host, 0, 0, user, password, "tcp", http_port)
    record = copy_record(login)
    info = DeviceInfoRecord()
    if not lib.NET_GetDeviceInfo(ctypes.byref(record), ctypes.byref(info)):
        raise last_error("NET_GetDeviceInfo")

    def text(value: bytes) -> str:
        return value.decode("utf-8", "replace")

    try:
        channels = int(info.channelCount)
    except ValueError:
        channels = -1
    return DeviceInfo(text(info.networkAddress), text(info.macAddress),
                      text(info.softwareVersion), text(info.deviceName), channels)
