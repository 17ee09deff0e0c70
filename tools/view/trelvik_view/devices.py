"""The devices of `trelvik view`: parsed from the command line, each with its live streams and,
when it has a command port, its recordings and pictures.

A device is named as the CLI names one: HOST[:RTSP_PORT][/STREAM[,STREAM...]] with the
options --user, --password, --http-port, --command-port (shared by every device given this
way), or an RTSP URL (a camera that offers only live video). The credentials stay in the
server: describe() is what the browser gets.
"""
import dataclasses
import re

import trelvik

DEFAULT_RTSP_PORT = 554
DEFAULT_COMMAND_PORT = 5000

_ENDPOINT = re.compile(r"^(?P<host>[^:/\s]+)(?::(?P<port>\d{1,5}))?(?:/(?P<streams>\d+(?:,\d+)*))?$")


@dataclasses.dataclass
class Device:
    id: int
    name: str
    url: str = ""  # an RTSP URL device: live video only
    host: str = ""
    rtsp_port: int = DEFAULT_RTSP_PORT
    streams: tuple = (0,)
    user: str = ""
    password: str = ""
    http_port: int = 0  # 0: no HTTP control (device information, image parameters)
    command_port: int = 0  # 0: no command port (recordings, pictures)
    transport: str = "tcp"

    def __repr__(self):  # the password stays out of logs and tracebacks
        return f"<Device {self.id} {self.name}>"

    def login(self, stream=0):
        return trelvik.Login(self.host, self.rtsp_port, stream, self.user, self.password,
                             self.transport, self.http_port)

    def recorder(self):
        return trelvik.Recorder(self.host, self.command_port, user=self.user,
                                password=self.password)

    def describe(self):
        """What the page may know of the device: never its credentials."""
        return {"id": self.id, "name": self.name, "streams": list(self.streams),
                "recordings": bool(self.command_port), "control": bool(self.http_port)}


def _redacted(url):
    return re.sub(r"//[^/@]*@", "//", url)


def parse_devices(specs, user="", password="", http_port=0, command_port=None,
                  transport="tcp"):
    """Devices from their command-line names; ValueError names a bad one."""
    devices = []
    for spec in specs:
        index = len(devices)
        if spec.startswith("rtsp://"):
            devices.append(Device(index, _redacted(spec), url=spec, user=user,
                                  password=password, transport=transport))
            continue
        match = _ENDPOINT.match(spec)
        if match is None:
            raise ValueError(f"{spec!r} is neither HOST[:PORT][/STREAM,...] nor an rtsp:// URL")
        port = int(match["port"] or DEFAULT_RTSP_PORT)
        if not 0 < port < 65536:
            raise ValueError(f"{spec!r}: port {port} is not 1..65535")
        streams = tuple(int(s) for s in (match["streams"] or "0").split(","))
        devices.append(Device(index, f"{match['host']}:{port}", host=match["host"],
                              rtsp_port=port, streams=streams, user=user, password=password,
                              http_port=http_port,
                              command_port=DEFAULT_COMMAND_PORT if command_port is None
                              else command_port, transport=transport))
    if not devices:
        raise ValueError("no device given")
    return devices
