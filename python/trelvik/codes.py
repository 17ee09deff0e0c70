"""Message, state, kind and reason codes of the C API as IntEnums (their values are the C ones)."""
import enum
from typing import Type, TypeVar, Union

E = TypeVar("E", bound=enum.IntEnum)


class Message(enum.IntEnum):
    """Codes of the message callback (MSG_* and the player messages passed on)."""

    LINK_OK = 0
    LINK_CONNECTING = 1
    LINK_RECONNECT = 2
    LINK_FAILED = 3
    FIRST_PICTURE = 256
    RESOLUTION_CHANGE = 257
    DECODE_ERROR = 259
    RECORD_STARTED = 260
    RECORD_ERROR = 261
    FRAME_DROPPED = 263
    ALARM = 0x200
    SNAPSHOT_OK = 0x300
    SNAPSHOT_FAILED = 0x301
    RECORD_NEXT_FILE = 0x302
    PLAYBACK_STARTED = 0x800
    PLAYBACK_END = 0x801
    DOWNLOAD_STARTED = 0x900
    DOWNLOAD_DONE = 0x901
    PLAYBACK_LOST = 0x902
    DOWNLOAD_PROGRESS = 0x903


class LinkState(enum.IntEnum):
    """NET_GetClientLinkState."""

    CONNECTED = 0
    CONNECTING = 1
    RECONNECTING = 2
    FAILED = 3
    NO_HANDLE = -1  # the handle is gone (stopped, or never handed out)


class RecordType(enum.IntEnum):
    """Container of a local recording (NET_ClientStartRecord)."""

    MP4 = 0
    TS = 1
    ES = 2


class FrameKind(enum.IntEnum):
    """The kind field of a stream callback's info block."""

    VIDEO = 0
    AUDIO = 1
    HEADER = 2


class VideoCodec(enum.IntEnum):
    NONE = 0
    H264 = 96
    H265 = 150


class AudioCodec(enum.IntEnum):
    NONE = 0
    G711A = 1
    G711U = 2
    G726_16 = 4
    G726_24 = 5
    G726_32 = 6
    G726_40 = 7
    PCM16 = 20
    AAC = 32
    AAC_8000 = 33
    AAC_16000 = 34
    AAC_22050 = 35
    AAC_24000 = 36
    AAC_32000 = 37
    AAC_44100 = 38
    AAC_48000 = 39


class Reason(enum.IntEnum):
    """Failure reasons (NET_ERR_*). Codes from STATUS_BASE + 1 on carry a device status."""

    NONE = 0
    BAD_ARGUMENT = 1
    BAD_ADDRESS = 2
    REFUSED = 3
    TIMEOUT = 4
    UNAUTHORIZED = 5
    NOT_FOUND = 6
    NO_MEDIA = 7
    NO_RESOURCES = 8
    CLOSED = 9
    PROTOCOL = 10
    TLS = 11
    FILE = 12
    NO_HANDLE = 13
    STATUS_BASE = 1000


class LogLevel(enum.IntEnum):
    """NET_LOG_*."""

    ERROR = 0
    INFO = 1
    DEBUG = 2


def as_enum(kind: Type[E], value: int) -> Union[E, int]:
    """The member of `kind` with this value, or the plain int when the library sent another."""
    try:
        return kind(value)
    except ValueError:
        return int(value)
