"""trelvik: network video devices from Python, over the client library libtrelvik.so (ctypes).

    import trelvik
    with trelvik.Client("rtsp://127.0.0.1:8554/0", user="admin", password="admin123",
                        on_frame=lambda f: print(f.kind.name, len(f), f.codec)) as client:
        client.wait_connected()
        client.record("live.mp4"); client.snapshot("shot.png", timeout=5)

What it offers: live streams (Client) with frames as bytes, decoded pictures and sound as NumPy
arrays (python3-numpy; imported only when pictures are asked for), local recording, snapshots,
link state, bit rate, stream parameters and image parameters; device information
(device_info); the settings (set_wait_time, set_alarm, set_key_encryption_key);
the library's diagnostic lines through `logging` (log_to_python); failure reasons as
trelvik.Error; windows (window=, on_draw, set_window, show_rect). A device's recordings over
its command port (Recorder): search, day status, playback (Playback: pause, speed, seek, single
pictures, in a window or to callbacks) and download by name or by time range (Download, with
progress as a callback or an iterator); the device's still pictures and face libraries
(Recorder's picture and face calls, the records passed through as bytes); two-way talk (Talk).

What it lacks: the frame queue's restore flag (NET_SetRestoreFrame). LACKING names the
exports it does not wrap (NET_SetMessageCallBack does nothing in the library and needs none).

Threads: callbacks (on_frame, on_message, on_picture, on_sound, on_draw, on_progress) run on
the library's threads with the interpreter lock held. Calls of one callback of one handle
never overlap; callbacks of different handles may run at the same time on different threads
(the library's shared workers, and for on_frame its event-loop threads), so data they share needs a
lock. A callback holds up its stream while it runs, and on_frame the other streams of its event
loop too, until the library hands that loop to another thread after 20 ms: hand heavy work to a
thread of your own, or use the frames(), pictures() and progress() iterators. What a callback raises is
logged through the logger "trelvik" and the stream goes on. Every method may be called from
any thread; from inside a callback call only the handle's stop() (and a client's link_state,
bitrate, params, last_reason and stream_info), and any method of other handles. Clients,
playbacks, downloads and talks still running when the interpreter exits are stopped then.

The package is typed (py.typed). The library is found through TRELVIK_LIBRARY (a path), in the package's own folder, in the
library folder of the prefix it was installed into, or by the system's loader.
"""
from typing import List

from .codes import (AudioCodec, FrameKind, LinkState, LogLevel, Message, Reason, RecordType,
                    VideoCodec)
from .errors import Error
from .login import Login
from .media import Frame, Picture, Sound, StreamInfo, nal_units
from .client import BitRate, Client
from .runtime import (DeviceInfo, device_info, library_version, log_to_python, log_to_stderr,
                      set_alarm, set_key_encryption_key, set_wait_time)
from .search import DayStatus, Recording, SearchResult
from .transfers import Download, Playback, PlaybackSpeed
from .recorder import Recorder
from .faces import face_count
from .talk import Talk
from . import records

__version__ = "0.1.0"

# Exports of the C library that this package does not wrap yet.
LACKING = ("NET_SetRestoreFrame",)

__all__: List[str] = [
    "AudioCodec", "BitRate", "Client", "DayStatus", "DeviceInfo", "Download", "Error", "Frame",
    "FrameKind", "LACKING", "LinkState", "LogLevel", "Login", "Message", "Picture", "Playback",
    "PlaybackSpeed", "Reason", "RecordType", "Recorder", "Recording", "SearchResult", "Sound",
    "StreamInfo", "Talk", "VideoCodec", "device_info", "face_count", "library_version",
    "log_to_python", "log_to_stderr", "nal_units", "records", "set_alarm",
    "set_key_encryption_key", "set_wait_time",
]
