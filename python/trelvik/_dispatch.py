"""The library's callbacks, routed to Python objects.

The C library hands back an integer user value with every callback. The package registers each
running object under a user value of its own and passes one module-level trampoline per
callback type, so the function pointers the library holds live as long as the module, whatever
happens to the objects. A callback for a value that is no longer registered is dropped.
"""
import itertools
import logging
import threading
from typing import Any, Callable, Dict, List, Optional

log = logging.getLogger("trelvik")

_lock = threading.Lock()
_objects: Dict[int, Any] = {}  # user value -> object; guarded by _lock
_values = itertools.count(1)


def register(obj: Any) -> int:
    with _lock:
        while True:
            value = next(_values) & 0xFFFFFFFF
            if value and value not in _objects:
                _objects[value] = obj
                return value


def unregister(value: int) -> None:
    with _lock:
        _objects.pop(value, None)


def lookup(value: int) -> Any:
    with _lock:
        return _objects.get(value)


def registered() -> List[Any]:
    with _lock:
        return list(_objects.values())


def call_host(what: str, function: Optional[Callable[..., object]], *arguments: Any) -> None:
    """Calls a host callable; what it raises is logged and never reaches the library."""
    if function is None:
        return
    try:
        function(*arguments)
    except BaseException:  # the library's thread must go on whatever the host's code does
        log.exception("%s callback %r raised; the stream goes on", what, function)
