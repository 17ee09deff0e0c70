"""Login: the device, its credentials and the live stream, as the C record DeviceLoginInfo."""
import ctypes
import dataclasses
from typing import Optional, Union

from .records import DeviceLoginInfo, copy_of

TRANSPORTS = {"tcp": 1, "udp": 0, "http": 2}


def transport_code(transport: str) -> int:
    """1 for RTP inside the RTSP connection ("tcp"), 0 for RTP over UDP ("udp"), 2 for RTSP
    over the HTTP tunnel ("http", URL starts only; a device start takes it as UDP)."""
    try:
        return TRANSPORTS[transport]
    except KeyError:
        raise ValueError(
            f"transport must be 'tcp', 'udp' or 'http', not {transport!r}") from None


def put_text(record: ctypes.Structure, field: str, text: Optional[str]) -> None:
    """Stores text into a fixed-width field; a text that does not fit is refused, never cut."""
    data = (text or "").encode("utf-8")
    width: int = getattr(type(record), field).size
    if len(data) > width:
        raise ValueError(f"{field} is {len(data)} bytes; at most {width} fit")
    setattr(record, field, data)


@dataclasses.dataclass
class Login:
    """A device as the library's login record names it.

    host:      the device: dotted IPv4 text or a host name
    port:      its RTSP port (also its command port)
    stream:    the stream selector: RTSP path /<stream>; tens = channel, units = substream
    http_port: its HTTP port (device information, image parameters, alarm polling)
    window:    an X11 window id to show the video in, 0 for none
    """

    host: str
    port: int = 554
    stream: int = 0
    user: str = ""
    password: str = ""
    transport: str = "tcp"
    http_port: int = 80
    window: int = 0

    def __repr__(self) -> str:  # the password stays out of logs and tracebacks
        return (f"Login(host={self.host!r}, port={self.port}, stream={self.stream}, "
                f"user={self.user!r}, transport={self.transport!r}, "
                f"http_port={self.http_port}, window={self.window})")

    def to_record(self) -> DeviceLoginInfo:
        record = DeviceLoginInfo()
        put_text(record, "host", self.host)
        put_text(record, "user", self.user)
        put_text(record, "password", self.password)
        record.port = self.port
        record.stream = self.stream
        record.window = self.window
        record.transport = transport_code(self.transport)
        if not 0 <= self.http_port <= 0xFFFF:
            raise ValueError(f"http_port {self.http_port} is not a port")
        record.httpPort = self.http_port
        return record


def copy_record(login: Union["Login", DeviceLoginInfo]) -> DeviceLoginInfo:
    """A DeviceLoginInfo from a Login or a copy of a DeviceLoginInfo."""
    if isinstance(login, Login):
        return login.to_record()
    if isinstance(login, DeviceLoginInfo):
        return copy_of(login)
    raise TypeError(f"login must be a trelvik.Login or a DeviceLoginInfo, not {type(login)}")


def command_login(host: Optional[str], port: Optional[int], user: str, password: str,
                  login: Union[Login, DeviceLoginInfo, None]) -> DeviceLoginInfo:
    """The DeviceLoginInfo of a device's command port, from host and port or from a login."""
    if (host is None) == (login is None):
        raise TypeError("give either host and port or login")
    if login is None:
        if host is None or port is None:
            raise TypeError("give the device's command port")
        login = Login(host, port, 0, user, password)
    return copy_record(login)
