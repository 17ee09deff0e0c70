"""trelvik.Error: a failed call of the C library, with its reason code and text."""
from typing import Optional, Union

from .codes import Reason, as_enum


def status_of(code: int) -> int:
    """The RTSP or HTTP status carried by a reason code from Reason.STATUS_BASE + 1 on, else 0."""
    base = int(Reason.STATUS_BASE)
    return code - base if base < code < base + 1000 else 0


class Error(Exception):
    """A call of the C library failed.

    call:   the export that failed ("NET_ClientStart")
    reason: the library's reason code (a Reason, or an int for a device status such as 1454),
            or None when the export gives no reason
    status: the device's RTSP or HTTP status for a status reason, else 0
    text:   the library's text for the reason, or what the package knows about the failure
    """

    def __init__(self, call: str, reason: Optional[int] = None, text: Optional[str] = None):
        self.call = call
        self.reason: Optional[Union[Reason, int]] = (None if reason is None
                                                      else as_enum(Reason, reason))
        self.status = 0 if reason is None else status_of(int(reason))
        self.text = text or "failed"
        message = f"{call}: {self.text}"
        if self.reason is not None:
            message += f" (reason {int(self.reason)})"
        super().__init__(message)
