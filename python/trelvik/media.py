"""What a stream hands over: frames (bytes with kind, codec and time), the stream's description,
decoded pictures and sound as NumPy arrays."""
import dataclasses
from typing import TYPE_CHECKING, Any, List, Union

from .codes import AudioCodec, FrameKind, VideoCodec, as_enum

if TYPE_CHECKING:  # NumPy is imported at run time only where pictures are asked for
    import numpy as np
    from numpy.typing import NDArray

NUMPY_MISSING = ("decoded pictures and sound (pictures=True, on_picture, on_sound, on_draw) "
                 "need NumPy: install python3-numpy (apt) or numpy (pip)")


def require_numpy() -> None:
    """Raises ImportError naming the package when NumPy cannot be imported."""
    try:
        import numpy  # noqa: F401
    except ImportError as error:
        raise ImportError(NUMPY_MISSING, name="numpy") from error


@dataclasses.dataclass(frozen=True)
class StreamInfo:
    """The stream's description, sent before its first frame and again after each reconnection."""

    video_codec: Union[VideoCodec, int]
    audio_codec: Union[AudioCodec, int]
    frame_rate: int
    width: int
    height: int


@dataclasses.dataclass(frozen=True)
class Frame:
    """One frame of the stream.

    data: video as an Annex B access unit, one picture (00 00 00 01 before each NAL unit:
          delimiter, parameter sets, SEI, slices), audio as it came
    time: the host's clock (time.time()) when the frame reached the package
    presentation_time: the frame's presentation time from the stream (seconds since 1970, the
          sender's clock where it sends RTCP sender reports), 0.0 when the stream gave none
    """

    kind: FrameKind
    codec: Union[VideoCodec, AudioCodec, int]
    data: bytes
    time: float
    frame_rate: int = 0
    presentation_time: float = 0.0

    def __bytes__(self) -> bytes:
        return self.data

    def __len__(self) -> int:
        return len(self.data)

    @property
    def is_key(self) -> bool:
        """Whether a video frame holds a key frame (an IDR or IRAP picture)."""
        if self.kind != FrameKind.VIDEO:
            return False
        h265 = self.codec == VideoCodec.H265
        for nal in nal_units(self.data):
            kind = (nal[0] >> 1) & 0x3F if h265 else nal[0] & 0x1F
            if (16 <= kind <= 21) if h265 else kind == 5:
                return True
        return False


def nal_units(stream: bytes) -> List[bytes]:
    """The NAL units of an Annex B byte string, without start codes and trailing zeros."""
    units = []
    start = stream.find(b"\0\0\1")
    while start >= 0:
        start += 3
        end = stream.find(b"\0\0\1", start)
        unit = (stream[start:] if end < 0 else stream[start:end]).rstrip(b"\0")
        if unit:
            units.append(unit)
        start = end
    return units


def frame_from_block(block: Any, data: bytes, now: float) -> Frame:
    """The frame of a stream callback's block; the kind is FrameKind.VIDEO or AUDIO (the
    library sends no other with data)."""
    kind = FrameKind.AUDIO if block.kind == FrameKind.AUDIO else FrameKind.VIDEO
    codec: Union[VideoCodec, AudioCodec, int]
    if kind == FrameKind.AUDIO:
        codec = as_enum(AudioCodec, block.audioCodec)
    else:
        codec = as_enum(VideoCodec, block.videoCodec)
    micros = block.timeUsLow | (block.timeUsHigh << 32)
    return Frame(kind, codec, data, now, block.frameRate, micros / 1e6)


def info_from_block(block: Any) -> StreamInfo:
    return StreamInfo(as_enum(VideoCodec, block.videoCodec),
                      as_enum(AudioCodec, block.audioCodec), block.frameRate, block.width,
                      block.height)


def i420_size(width: int, height: int) -> int:
    """Bytes of a width x height picture as planes Y, U, V without padding."""
    return width * height + 2 * ((width + 1) // 2) * ((height + 1) // 2)


class Picture:
    """A decoded picture: `yuv` holds the planes Y, U, V one after the other (I420, uint8).

    time: a live client's picture: the host's clock (time.time()) when it was decoded; a
          playback's picture: its time in the stream, the frame time the device stamped on it
          in seconds (the simulator counts it from the start of the recording)
    """

    __slots__ = ("width", "height", "time", "yuv")

    def __init__(self, width: int, height: int, time: float, yuv: "NDArray[np.uint8]"):
        self.width, self.height, self.time, self.yuv = width, height, time, yuv

    def __repr__(self) -> str:
        return f"Picture({self.width}x{self.height}, time={self.time:.3f})"

    @property
    def y(self) -> "NDArray[np.uint8]":
        return self.yuv[:self.width * self.height].reshape(self.height, self.width)

    def _chroma(self, index: int) -> "NDArray[np.uint8]":
        cw, ch = (self.width + 1) // 2, (self.height + 1) // 2
        start = self.width * self.height + index * cw * ch
        return self.yuv[start:start + cw * ch].reshape(ch, cw)

    @property
    def u(self) -> "NDArray[np.uint8]":
        return self._chroma(0)

    @property
    def v(self) -> "NDArray[np.uint8]":
        return self._chroma(1)

    def to_rgb(self) -> "NDArray[np.uint8]":
        """The picture as a height x width x 3 uint8 array (R, G, B), BT.601 limited range."""
        import numpy as np

        h, w = self.height, self.width
        y = (self.y.astype(np.float32) - 16.0) * (255.0 / 219.0)
        u = np.repeat(np.repeat(self.u, 2, axis=0), 2, axis=1)[:h, :w].astype(np.float32) - 128.0
        v = np.repeat(np.repeat(self.v, 2, axis=0), 2, axis=1)[:h, :w].astype(np.float32) - 128.0
        scale = 255.0 / 224.0
        rgb = np.empty((h, w, 3), dtype=np.float32)
        rgb[..., 0] = y + 1.402 * scale * v
        rgb[..., 1] = y - (0.344136 * scale) * u - (0.714136 * scale) * v
        rgb[..., 2] = y + 1.772 * scale * u
        return np.clip(np.rint(rgb), 0, 255).astype(np.uint8)


@dataclasses.dataclass(frozen=True)
class Sound:
    """Decoded sound: signed 16-bit mono samples (a NumPy int16 array) at `rate` Hz."""

    samples: "NDArray[np.int16]"
    rate: int
    time: float
