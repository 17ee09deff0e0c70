"""Which recordings a device holds, over its command port: the search and the day status
(Recorder's search calls), and the times they take.

Times are seconds since 1970 (int or float) or datetime objects; a naive datetime is local time.
The library converts between the host's zone and the device's own.
"""
import ctypes
import dataclasses
import datetime
from typing import Iterable, List, Optional, Union

from ._library import lib
from .errors import Error
from .login import put_text
from .records import DeviceLoginInfo, RecordDayStatus, RecordFileInfo, RecordSearchRequest

_UINT32 = 1 << 32
RANGE_STATUS_DAYS = 32  # days a range status answers for

# A time as the calls take it.
When = Union[int, float, datetime.datetime, datetime.date]


def seconds(when: When, what: str = "time") -> int:
    """Seconds since 1970 of an int, a float or a datetime (naive: local time)."""
    if isinstance(when, datetime.datetime):
        when = when.timestamp()
    elif isinstance(when, datetime.date):
        when = datetime.datetime(when.year, when.month, when.day).timestamp()
    value = int(when)
    if not 0 <= value < _UINT32:
        raise ValueError(f"{what} {when!r} is outside 1970..2106")
    return value


@dataclasses.dataclass(frozen=True)
class Recording:
    """One recording the device holds, as the search found it.

    name:        the file name the device knows it by ("A_B_C_D"); playback and download ask
                 for it
    start, end:  seconds since 1970, host time
    size:        bytes on the device
    record_type: the record type selector (7: a device type without one)
    stream:      the low byte of the login's stream field
    """

    name: str
    start: int
    end: int
    size: int
    record_type: int
    stream: int = 0
    name_part_b: int = 0

    @property
    def duration(self) -> int:
        return self.end - self.start

    @property
    def start_time(self) -> datetime.datetime:
        """The start as a local datetime."""
        return datetime.datetime.fromtimestamp(self.start)

    @property
    def end_time(self) -> datetime.datetime:
        return datetime.datetime.fromtimestamp(self.end)

    @classmethod
    def from_record(cls, info: RecordFileInfo) -> "Recording":
        return cls(info.fileName.decode("utf-8", "replace"), info.startTime, info.endTime,
                   info.size, info.recordType, info.stream, info.namePartB)

    def to_record(self, start_position: int = 0) -> RecordFileInfo:
        """The RecordFileInfo playback and download take (by name: both times stay 0)."""
        record = RecordFileInfo()
        if len(self.name.encode("utf-8")) >= RecordFileInfo.fileName.size:
            raise ValueError(f"file name {self.name[:20]!r}... is longer than "
                             f"{RecordFileInfo.fileName.size - 1} bytes")
        put_text(record, "fileName", self.name)
        record.stream = self.stream & 0xFF
        record.recordType = self.record_type & 0xFFFF
        record.namePartB = self.name_part_b
        record.size = self.size
        record.startPosition = int(start_position)
        return record


class SearchResult(List[Recording]):
    """The recordings found, in the device's order; `total` is how many the device announced,
    also beyond the entries asked for."""

    def __init__(self, recordings: Iterable[Recording], total: int):
        super().__init__(recordings)
        self.total = total

    @property
    def complete(self) -> bool:
        return self.total <= len(self)


@dataclasses.dataclass(frozen=True)
class DayStatus:
    """Whether a day holds recordings; None where the answer does not tell."""

    date: datetime.date
    channel: int
    has_records: Optional[bool]


def search_request(start: When, end: When, channel: int,
                   record_type: int) -> RecordSearchRequest:
    request = RecordSearchRequest()
    if not 0 <= channel <= 0xFF:
        raise ValueError(f"channel {channel} is not 0..255")
    if not 0 <= record_type <= 0xFFFF:
        raise ValueError(f"record type {record_type} is not 0..65535")
    request.channel = channel
    request.recordType = record_type
    request.startTime = seconds(start, "start")
    request.endTime = seconds(end, "end")
    return request


def _day(entry: RecordDayStatus, known: bool = True) -> DayStatus:
    date = datetime.date(entry.year + 1900, entry.month + 1, entry.day)
    return DayStatus(date, entry.channel, bool(entry.hasRecords) if known else None)


class SearchCalls:
    """Needs self._record(): a fresh DeviceLoginInfo of the device."""

    def _record(self) -> DeviceLoginInfo:
        raise NotImplementedError

    def search(self, start: When, end: When, *, channel: int = 0, record_type: int = 0,
               alternative_types: bool = False, max_entries: int = 1024) -> SearchResult:
        """The recordings of a channel (from 0) overlapping start..end, of one record type
        selector (0: all). alternative_types asks with the device's alternative type codes.
        Raises trelvik.Error when the device could not be asked."""
        if max_entries < 0:
            raise ValueError("max_entries must not be negative")
        request = search_request(start, end, channel, record_type)
        entries = (RecordFileInfo * max(1, max_entries))()
        total = ctypes.c_int32()
        login = self._record()
        count: int = lib.NET_SearchRecordFile(ctypes.byref(login), ctypes.byref(request),
                                              entries, max_entries, ctypes.byref(total),
                                              1 if alternative_types else 0)
        if count < 0:
            raise Error("NET_SearchRecordFile", None,
                        f"cannot ask {login.host.decode()}:{login.port} for its recordings")
        return SearchResult([Recording.from_record(entries[i]) for i in range(count)],
                            max(total.value, count))

    def day_status(self, start: When, end: When, *, channel: int = 0, record_type: int = 0,
                   max_days: int = 366) -> List[DayStatus]:
        """Per day from start (whole days of 86400 s up to end) whether it holds recordings,
        one request per day. A day the device could not be asked for reads False: the library
        stops connecting after the first failed connection."""
        request = search_request(start, end, channel, record_type)
        days = (RecordDayStatus * max(1, max_days))()
        count: int = lib.NET_SearchRecordStatus(ctypes.byref(self._record()),
                                                ctypes.byref(request), days, max_days)
        return [_day(days[i]) for i in range(max(0, count))]

    def range_status(self, start: When, end: When, *, channel: int = 0, record_type: int = 0,
                     max_days: int = 366) -> List[DayStatus]:
        """As day_status, in one request for the whole range. The device's answer covers the
        first 32 days; later days read None. Raises trelvik.Error when the device could not be
        asked."""
        request = search_request(start, end, channel, record_type)
        days = (RecordDayStatus * max(1, max_days))()
        count: int = lib.NET_SearchRecordStatus2(ctypes.byref(self._record()),
                                                 ctypes.byref(request), days, max_days)
        if count == 0:
            if request.endTime >= request.startTime and \
                    request.endTime - request.startTime + 1 >= 86400:
                raise Error("NET_SearchRecordStatus2", None, "the device could not be asked")
            return []
        return [_day(days[i], i < RANGE_STATUS_DAYS) for i in range(min(count, max_days))]
