"""Splitting Annex B streams, key-frame detection, picture planes and their RGB form, without a
device."""
import numpy as np
import pytest

from trelvik import AudioCodec, Frame, FrameKind, Picture, VideoCodec, nal_units
from trelvik.media import i420_size

SC4, SC3 = b"\0\0\0\1", b"\0\0\1"


@pytest.mark.parametrize("stream,units", [
    (b"", []),
    (b"no start code", []),
    (SC4, []),
    (SC4 + b"\x67sps" + SC3 + b"\x68pps" + SC4 + b"\x65idr", [b"\x67sps", b"\x68pps", b"\x65idr"]),
    (SC3 + b"\x41a\0\0" + SC4 + b"\x41b\0", [b"\x41a", b"\x41b"]),  # trailing zeros go
    (b"junk" + SC3 + b"\x01\x02", [b"\x01\x02"]),  # bytes before the first start code go
    (SC3 + b"\x41\0\0\2x", [b"\x41\0\0\2x"]),  # 00 00 02 is no start code
])
def test_nal_units(stream, units):
    assert nal_units(stream) == units


@pytest.mark.parametrize("codec,nal_header,key", [
    (VideoCodec.H264, 0x65, True),  # IDR slice
    (VideoCodec.H264, 0x41, False),  # non-IDR slice
    (VideoCodec.H264, 0x67, False),  # SPS alone
    (VideoCodec.H265, 19 << 1, True),  # IDR_W_RADL
    (VideoCodec.H265, 21 << 1, True),  # CRA
    (VideoCodec.H265, 1 << 1, False),  # TRAIL_R
    (VideoCodec.H265, 32 << 1, False),  # VPS alone
])
def test_key_frames_by_their_nal_types(codec, nal_header, key):
    data = SC4 + bytes([0x67 if codec == VideoCodec.H264 else 0x40, 1]) + SC4 + \
        bytes([nal_header, 1, 2])
    assert Frame(FrameKind.VIDEO, codec, data, 0.0).is_key == key
    assert not Frame(FrameKind.AUDIO, AudioCodec.G711A, data, 0.0).is_key


@pytest.mark.parametrize("width,height", [(4, 2), (5, 3)])
def test_planes_of_even_and_odd_sizes(width, height):
    cw, ch = (width + 1) // 2, (height + 1) // 2
    assert i420_size(width, height) == width * height + 2 * cw * ch
    yuv = np.arange(i420_size(width, height), dtype=np.uint32).astype(np.uint8)
    picture = Picture(width, height, 0.0, yuv)
    assert picture.y.shape == (height, width) and picture.y[0, 0] == 0
    assert picture.u.shape == (ch, cw) and picture.u[0, 0] == width * height
    assert picture.v.shape == (ch, cw) and picture.v[0, 0] == width * height + cw * ch
    assert picture.to_rgb().shape == (height, width, 3)


@pytest.mark.parametrize("yuv,rgb", [
    ((16, 128, 128), (0, 0, 0)),  # black
    ((235, 128, 128), (255, 255, 255)),  # white
    ((81, 90, 240), (255, 0, 0)),  # red
    ((145, 54, 34), (0, 255, 0)),  # green
    ((41, 240, 110), (0, 0, 255)),  # blue
])
def test_rgb_of_the_bt601_reference_colours(yuv, rgb):
    y, u, v = yuv
    planes = np.array([y] * 4 + [u, v], dtype=np.uint8)
    got = Picture(2, 2, 0.0, planes).to_rgb()[0, 0]
    assert np.all(np.abs(got.astype(int) - np.array(rgb)) <= 2), got


def test_frame_takes_the_presentation_time_of_its_block():
    from trelvik.media import frame_from_block
    from trelvik.records import StreamInfoBlock
    block = StreamInfoBlock()
    block.videoCodec = VideoCodec.H264
    block.kind = FrameKind.VIDEO
    micros = 1767225600123456  # split over bytes 12 and 20 of the block
    block.timeUsLow = micros & 0xFFFFFFFF
    block.timeUsHigh = micros >> 32
    frame = frame_from_block(block, SC4 + b"\x65idr", 5.0)
    assert frame.presentation_time == pytest.approx(1767225600.123456, abs=1e-6)
    assert frame.time == 5.0
