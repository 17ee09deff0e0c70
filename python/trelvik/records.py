"""The records of netsdk.h as ctypes structures: the same field names, widths and packing.

tests/python/test_layout.py compiles offsetof and sizeof of every field with the C compiler
and compares them with these classes, so a change on either side is caught.
"""
import ctypes
from typing import Dict, Type, TypeVar

c_char = ctypes.c_char
u8, u16, u32 = ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32
i32 = ctypes.c_int32


class DeviceLoginInfo(ctypes.Structure):
    """Names a device, its credentials and the live stream (packed to 4 bytes)."""

    _pack_ = 4
    _fields_ = [
        ("host", c_char * 128),
        ("port", i32),
        ("stream", i32),
        ("user", c_char * 32),
        ("password", c_char * 32),
        ("window", i32),
        ("transport", u8),
        ("reserved205", u8 * 5),
        ("httpPort", u16),
        ("reserved212", u8 * 4),
        ("userValue", u32),
        ("messageCallback", ctypes.c_void_p),
    ]


class ClientParam(ctypes.Structure):
    _fields_ = [
        ("width", u16),
        ("height", u16),
        ("frameRate", u16),
        ("videoCodec", u8),
        ("audioCodec", u8),
        ("videoInfo4", i32),
    ]


class DeviceInfoRecord(ctypes.Structure):
    _fields_ = [
        ("networkAddress", c_char * 16),
        ("macAddress", c_char * 18),
        ("softwareVersion", c_char * 50),
        ("deviceName", c_char * 50),
        ("channelCount", c_char * 16),
    ]


class StreamInfoBlock(ctypes.Structure):
    """The 24-byte block given with every stream callback call."""

    _fields_ = [
        ("videoCodec", u16),
        ("audioCodec", u16),
        ("frameRate", u16),
        ("reserved6", u16),
        ("width", u16),
        ("height", u16),
        ("timeUsLow", u32),  # frames: presentation time in microseconds, low 32 bits
        ("kind", u16),
        ("reserved18", u16),
        ("timeUsHigh", u32),  # frames: the same, high 32 bits
    ]


class StreamHeader(ctypes.Structure):
    _fields_ = [
        ("videoCodec", u16),
        ("audioCodec", u16),
        ("frameRate", u16),
        ("reserved6", u16),
        ("width", u16),
        ("height", u16),
        ("reserved12", u32),
        ("kind", u16),
        ("mode", u16),
        ("timeUs", u8 * 8),  # frames: presentation time in microseconds, little-endian
    ]


FrameInfo = StreamHeader


class NetRect(ctypes.Structure):
    _fields_ = [("left", i32), ("top", i32), ("right", i32), ("bottom", i32)]


class PictureQuery(ctypes.Structure):
    _fields_ = [("fields", i32 * 7)]


class PictureRecord(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("field0", u16),
        ("field2", u8),
        ("reserved3", u8 * 2),
        ("field5", u16),
        ("field7", u8),
        ("field8", i32),
        ("size", u32),
        ("field16", i32),
        ("field20", i32),
    ]


class PictureInfo(ctypes.Structure):
    _fields_ = [
        ("field0", u16),
        ("field2", u16),
        ("field4", i32),
        ("field8", i32),
        ("length", u32),
        ("field16", i32),
        ("field20", i32),
        ("field24", i32),
    ]


class RecordSearchRequest(ctypes.Structure):
    _fields_ = [
        ("channel", u8),
        ("reserved1", u8),
        ("recordType", u16),
        ("reserved4", u8 * 8),
        ("startTime", u32),
        ("endTime", u32),
    ]


class RecordFileInfo(ctypes.Structure):
    _fields_ = [
        ("stream", u8),
        ("searchChannel", u8),
        ("recordType", u16),
        ("namePartB", i32),
        ("startTime", u32),
        ("endTime", u32),
        ("size", u32),
        ("fileName", c_char * 128),
        ("startPosition", i32),
    ]


class RecordDayStatus(ctypes.Structure):
    _fields_ = [
        ("channel", i32),
        ("day", i32),
        ("month", i32),
        ("year", i32),
        ("reserved16", i32),
        ("hasRecords", i32),
        ("reserved24", i32 * 2),
    ]


R = TypeVar("R", bound=ctypes.Structure)


def copy_of(record: R) -> R:
    """A copy of a record that shares no memory with it."""
    copy = type(record)()
    ctypes.memmove(ctypes.byref(copy), ctypes.byref(record), ctypes.sizeof(copy))
    return copy


# Face records: device-defined contents that the library passes through (one field, bytes).
class FaceLibRecord(ctypes.Structure):
    _fields_ = [("bytes", u8 * 268)]


class FaceLibEntry(ctypes.Structure):
    _fields_ = [("bytes", u8 * 280)]


class FaceListEntry(ctypes.Structure):
    _fields_ = [("bytes", u8 * 128)]


class FaceId(ctypes.Structure):
    _fields_ = [("bytes", u8 * 64)]


class FaceInfo(ctypes.Structure):
    _fields_ = [("bytes", u8 * 96)]


class FaceInfoExt(ctypes.Structure):
    _fields_ = [("bytes", u8 * 1076)]


class FaceSearchQuery(ctypes.Structure):
    _fields_ = [("bytes", u8 * 372)]


class FacePicRecord(ctypes.Structure):
    _fields_ = [("bytes", u8 * 24)]


class FaceAddRecord2(ctypes.Structure):
    _fields_ = [("bytes", u8 * 276)]


class FaceAddRecord3(ctypes.Structure):
    _fields_ = [("bytes", u8 * 308)]


class FaceExtractResult(ctypes.Structure):
    _fields_ = [("bytes", u8 * 2580)]


class NetUrlOptions(ctypes.Structure):
    _fields_ = [
        ("tlsFingerprint", ctypes.c_char * 100),
        ("reserved", u8 * 156),
    ]


# Every record of the header, by its C name (FrameInfo is a typedef of StreamHeader).
ALL: Dict[str, Type[ctypes.Structure]] = {
    cls.__name__: cls
    for cls in (DeviceLoginInfo, ClientParam, DeviceInfoRecord, StreamInfoBlock, StreamHeader,
                NetRect, PictureQuery, PictureRecord, PictureInfo, RecordSearchRequest,
                RecordFileInfo, RecordDayStatus, FaceLibRecord, FaceLibEntry, FaceListEntry,
                FaceId, FaceInfo, FaceInfoExt, FaceSearchQuery, FacePicRecord, FaceAddRecord2,
                FaceAddRecord3, FaceExtractResult, NetUrlOptions)
}
