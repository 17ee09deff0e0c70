"""Recorder: what a device keeps, reached over its command port; the calls live in search.py,
transfers.py, pictures.py and faces.py."""
from typing import Optional, Union

from .faces import FaceCalls
from .login import Login, command_login, copy_record
from .pictures import PictureCalls
from .records import DeviceLoginInfo
from .search import SearchCalls
from .transfers import TransferCalls


class Recorder(SearchCalls, TransferCalls, PictureCalls, FaceCalls):
    """What a device keeps, over its command port: recordings (search, day status, play,
    download), still pictures (search_pictures, picture, save_pictures) and face libraries
    (face_libraries, faces_in, add_face2, search_face_pictures, ...; see trelvik.faces).
    Recorder(host, command_port, user=, password=) or Recorder(login=Login(host, command_port,
    ...)). Every call makes its own connection to the device's command port; a Recorder may be
    used from any thread."""

    def __init__(self, host: Optional[str] = None, port: Optional[int] = None, *,
                 user: str = "", password: str = "",
                 login: Union[Login, DeviceLoginInfo, None] = None):
        self._login = command_login(host, port, user, password, login)

    def __repr__(self) -> str:  # the credentials stay out of logs and tracebacks
        return f"<trelvik.Recorder {self._login.host.decode()}:{self._login.port}>"

    def _record(self) -> DeviceLoginInfo:
        return copy_record(self._login)
