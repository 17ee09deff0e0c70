"""Face libraries of a device, over its command port (Recorder's face calls). The records are
the device's own: each call takes and gives them as bytes of the record's size (a ctypes record
of the header does as well). The library reads only the lengths named below; the package
checks each against the bytes given before the call, so that the library never reads past
them."""
import ctypes
import os
import struct
from typing import Any, Iterable, List, Sequence, Tuple, Type, TypeVar, Union

from ._library import lib
from .errors import Error
from .records import (DeviceLoginInfo, FaceAddRecord2, FaceAddRecord3, FaceExtractResult,
                      FaceId, FaceInfo, FaceLibEntry, FaceLibRecord, FaceListEntry,
                      FacePicRecord, FaceSearchQuery)

# A record as the calls take it: its bytes, or the ctypes record of the header.
RecordBytes = Union[bytes, bytearray, memoryview, ctypes.Structure]
PathLike = Union[str, "os.PathLike[str]"]
R = TypeVar("R", bound=ctypes.Structure)

EXTRACT_HEAD = 268  # bytes of an extraction request before its data part
DEFAULT_PICTURE_CAPACITY = 4 << 20


def as_bytes(value: RecordBytes, record_type: Type[ctypes.Structure], what: str) -> bytes:
    """The bytes of a record given as bytes-like or as the ctypes record; its size is checked."""
    data = bytes(value) if not isinstance(value, ctypes.Structure) else ctypes.string_at(
        ctypes.addressof(value), ctypes.sizeof(value))
    size = ctypes.sizeof(record_type)
    if len(data) != size:
        raise ValueError(f"{what} is {len(data)} bytes; the record is {size}")
    return data


def record_of(value: RecordBytes, record_type: Type[R], what: str) -> R:
    return record_type.from_buffer_copy(as_bytes(value, record_type, what))


def le32(data: bytes, offset: int) -> int:
    value: int = struct.unpack_from("<i", data, offset)[0]
    return value


def face_count(entry: RecordBytes) -> int:
    """The number of faces of a library entry (as face_libraries gives them)."""
    return le32(as_bytes(entry, FaceLibEntry, "library entry"), 268)


def _buffer(data: bytes) -> Any:
    return (ctypes.c_uint8 * max(1, len(data))).from_buffer_copy(data or b"\0")


def _records(values: Iterable[RecordBytes], record_type: Type[R], what: str) -> Any:
    given = list(values)
    if not given:
        raise ValueError(f"no {what}")
    return (record_type * len(given))(*[record_of(v, record_type, what) for v in given])


class FaceCalls:
    """Needs self._record(): a fresh DeviceLoginInfo of the device. Every call raises
    trelvik.Error when the device could not be asked or refused."""

    def _record(self) -> DeviceLoginInfo:
        raise NotImplementedError

    def _call(self, name: str, *arguments: Any) -> None:
        if not getattr(lib, name)(ctypes.byref(self._record()), *arguments):
            raise Error(name, None, "the device could not be asked, or refused")

    def face_libraries(self, *, capacity: int = 256) -> List[bytes]:
        """The library entries (bytes of 280; face_count(entry) reads the number of faces)."""
        entries = (FaceLibEntry * max(1, capacity))()
        count = ctypes.c_int32()
        self._call("NET_GetFaceLibList", entries, capacity, ctypes.byref(count))
        return [bytes(entries[i].bytes) for i in range(min(count.value, capacity))]

    def add_face_libraries(self, *libraries: RecordBytes) -> None:
        """Adds libraries (records of 268 bytes), one request each, in order."""
        self._call("NET_AddFaceLib", _records(libraries, FaceLibRecord, "library"),
                   len(libraries))

    def delete_face_libraries(self, *libraries: RecordBytes) -> None:
        self._call("NET_DelFaceLib", _records(libraries, FaceLibRecord, "library"),
                   len(libraries))

    def faces_in(self, library: RecordBytes, *, capacity: int = 10000) -> List[bytes]:
        """The face list entries (bytes of 128) of a library."""
        entries = (FaceListEntry * max(1, capacity))()
        count = ctypes.c_int32()
        self._call("NET_GetFaceListFromLib",
                   ctypes.byref(record_of(library, FaceLibRecord, "library")), entries, capacity,
                   ctypes.byref(count))
        return [bytes(entries[i].bytes) for i in range(min(count.value, capacity))]

    def face_picture(self, face: RecordBytes, library: RecordBytes, *,
                     capacity: int = DEFAULT_PICTURE_CAPACITY) -> bytes:
        """The picture of a face (identifier of 64 bytes) in a library; a larger picture than
        `capacity` bytes fails."""
        picture = (ctypes.c_uint8 * capacity)()
        length = ctypes.c_int32()
        self._call("NET_GetFacePicFromLib", ctypes.byref(record_of(face, FaceId, "face id")),
                   ctypes.byref(record_of(library, FaceLibRecord, "library")), picture, capacity,
                   ctypes.byref(length))
        return bytes(picture[:max(0, min(length.value, capacity))])

    def delete_face(self, face: RecordBytes, library: RecordBytes) -> None:
        self._call("NET_DelFacePicFromLib", ctypes.byref(record_of(face, FaceId, "face id")),
                   ctypes.byref(record_of(library, FaceLibRecord, "library")))

    def add_face(self, library: RecordBytes, info: RecordBytes, picture1: bytes,
                 picture2: bytes = b"") -> None:
        """Adds a face: its information block (96 bytes, with the pictures' lengths at 12 and
        80) and its pictures."""
        block = as_bytes(info, FaceInfo, "face information")
        if (le32(block, 12), le32(block, 80)) != (len(picture1), len(picture2)):
            raise ValueError("the information block's picture lengths (at 12 and 80) differ "
                             "from the pictures given")
        self._call("NET_AddFacePic2Lib",
                   ctypes.byref(record_of(library, FaceLibRecord, "library")),
                   ctypes.byref(FaceInfo.from_buffer_copy(block)), _buffer(picture1),
                   _buffer(picture2))

    def add_face2(self, record: RecordBytes, data: bytes) -> None:
        """Adds a face by a record of the second form (276 bytes, data length at 4)."""
        raw = as_bytes(record, FaceAddRecord2, "face record")
        if le32(raw, 4) != len(data):
            raise ValueError("the record's data length (at 4) differs from the data given")
        self._call("NET_AddFacePic2Lib2", ctypes.byref(FaceAddRecord2.from_buffer_copy(raw)),
                   _buffer(data))

    def add_face3(self, record: RecordBytes, data: bytes) -> None:
        """Adds a face by a record of the third form (308 bytes, data length at 272)."""
        raw = as_bytes(record, FaceAddRecord3, "face record")
        if le32(raw, 272) != len(data):
            raise ValueError("the record's data length (at 272) differs from the data given")
        self._call("NET_AddFacePic2LibNew2",
                   ctypes.byref(FaceAddRecord3.from_buffer_copy(raw)), _buffer(data))

    @staticmethod
    def _extract_request(request: bytes) -> Any:
        request = bytes(request)
        if len(request) < EXTRACT_HEAD or le32(request, 16) != len(request) - EXTRACT_HEAD:
            raise ValueError(f"an extraction request is {EXTRACT_HEAD} bytes and its data part, "
                             "whose length it holds at 16")
        return _buffer(request)

    def extract_face(self, request: bytes, *,
                     capacity: int = DEFAULT_PICTURE_CAPACITY) -> Tuple[bytes, bytes, bytes]:
        """Has the device find a face in the request's picture: (information block, picture 1,
        picture 2); a picture larger than `capacity` bytes fails."""
        info = FaceInfo()
        picture1 = (ctypes.c_uint8 * capacity)()
        picture2 = (ctypes.c_uint8 * capacity)()
        self._call("NET_ExtraFacePic", self._extract_request(request), ctypes.byref(info),
                   picture1, picture2, capacity)
        block = bytes(info.bytes)
        lengths = [max(0, min(le32(block, offset), capacity)) for offset in (12, 80)]
        return block, bytes(picture1[:lengths[0]]), bytes(picture2[:lengths[1]])

    def extract_face2(self, request: bytes) -> bytes:
        """The device's extraction reply (2580 bytes) for a request."""
        result = FaceExtractResult()
        self._call("NET_ExtraFacePic2", self._extract_request(request), ctypes.byref(result))
        return bytes(result.bytes)

    def search_face_pictures(self, query: RecordBytes, data: bytes = b"", *,
                             capacity: int = 10000, timeout_ms: int = 0) -> List[bytes]:
        """Recorded face pictures (records of 24 bytes) a query (372 bytes, the length of its
        data part at 32) finds."""
        raw = as_bytes(query, FaceSearchQuery, "face search query")
        if le32(raw, 32) != len(data):
            raise ValueError("the query's data length (at 32) differs from the data given")
        records = (FacePicRecord * max(1, capacity))()
        count = ctypes.c_int32()
        self._call("NET_SearchFacePicture",
                   ctypes.byref(FaceSearchQuery.from_buffer_copy(raw)),
                   _buffer(data) if data else None, records, capacity, ctypes.byref(count),
                   int(timeout_ms))
        return [bytes(records[i].bytes) for i in range(min(count.value, capacity))]

    def save_face_pictures(self, records: Iterable[RecordBytes],
                           picture1_paths: Sequence[PathLike],
                           picture2_paths: Sequence[PathLike]) -> int:
        """Writes each record's pictures into the paths beside it (folders are made); the
        number of files written (a record without a second picture writes one)."""
        wanted = list(records)
        paths = [[os.fspath(p) for p in picture1_paths], [os.fspath(p) for p in picture2_paths]]
        if not len(wanted) == len(paths[0]) == len(paths[1]):
            raise ValueError("one path of each kind for every record")
        if not wanted:
            return 0
        for path in paths[0] + paths[1]:
            os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        names = [(ctypes.c_char_p * len(wanted))(*[p.encode() for p in kind]) for kind in paths]
        written: int = lib.NET_SaveFacePictureFile(ctypes.byref(self._record()),
                                                   _records(wanted, FacePicRecord, "face picture"),
                                                   len(wanted), names[0], names[1])
        return written
