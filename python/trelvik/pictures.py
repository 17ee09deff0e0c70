"""The still pictures a device keeps, over its command port (Recorder's picture calls). The
library passes the records through: PictureQuery's seven fields and PictureRecord's fields
mean what the device makes them mean; PictureRecord.size is the picture's size in bytes."""
import ctypes
import os
from typing import Iterable, List, Sequence, Tuple, Union

from ._library import lib
from .errors import Error
from .records import DeviceLoginInfo, PictureInfo, PictureQuery, PictureRecord, copy_of

# The library never takes more than this many picture bytes, whatever a record announces.
MAX_PICTURE_BYTES = 16 << 20


def query_record(query: Union[PictureQuery, Iterable[int]]) -> PictureQuery:
    """A PictureQuery from a PictureQuery or from up to seven numbers."""
    if isinstance(query, PictureQuery):
        return query
    values = list(query)
    if len(values) > 7:
        raise ValueError("a picture query has seven fields")
    record = PictureQuery()
    for i, value in enumerate(values):
        record.fields[i] = int(value)
    return record


class PictureCalls:
    """Needs self._record(): a fresh DeviceLoginInfo of the device."""

    def _record(self) -> DeviceLoginInfo:
        raise NotImplementedError

    def search_pictures(self, query: Union[PictureQuery, Iterable[int]] = (), *,
                        capacity: int = 1024, timeout_ms: int = 0) -> List[PictureRecord]:
        """The pictures a query finds (at most `capacity`), as PictureRecord copies. The
        connection waits `timeout_ms` (0: 5000 ms). Raises trelvik.Error when the device could
        not be asked."""
        if capacity < 0:
            raise ValueError("capacity must not be negative")
        records = (PictureRecord * max(1, capacity))()
        count = ctypes.c_int32()
        if not lib.NET_SearchPicture(ctypes.byref(self._record()),
                                     ctypes.byref(query_record(query)), records, capacity,
                                     ctypes.byref(count), int(timeout_ms)):
            raise Error("NET_SearchPicture", None, "the device could not be asked")
        return [copy_of(records[i]) for i in range(min(count.value, capacity))]

    def picture(self, record: PictureRecord) -> Tuple[PictureInfo, bytes]:
        """One picture: (PictureInfo as the device sent it, the picture's bytes). A picture
        larger than the record's size fails: trelvik.Error."""
        size = min(int(record.size), MAX_PICTURE_BYTES)  # the size comes from the device
        data = (ctypes.c_uint8 * max(1, size))()
        info = PictureInfo()
        if not lib.NET_GetPictureData(ctypes.byref(self._record()), ctypes.byref(record),
                                      ctypes.byref(info), data):
            raise Error("NET_GetPictureData", None,
                        "the picture did not arrive whole (or is larger than its record says)")
        return info, bytes(data[:min(info.length, size)])

    def save_pictures(self, records: Iterable[PictureRecord],
                      paths: Sequence[Union[str, "os.PathLike[str]"]]) -> int:
        """Writes each record's picture into the path beside it (folders are made) over one
        connection; the number of files written. A picture that failed is skipped."""
        wanted, files = list(records), [os.fspath(p) for p in paths]
        if len(wanted) != len(files):
            raise ValueError(f"{len(wanted)} records but {len(files)} paths")
        if not wanted:
            return 0
        for path in files:
            os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        array = (PictureRecord * len(wanted))(*[copy_of(r) for r in wanted])
        names = (ctypes.c_char_p * len(files))(*[p.encode() for p in files])
        written: int = lib.NET_SavePictureFile(ctypes.byref(self._record()), array, len(wanted),
                                               names)
        return written
