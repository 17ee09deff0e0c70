"""The ctypes records against the C header: the C compiler's offsetof and sizeof of every field
and of every record equal the package's, and every record of the header has its class."""
import ctypes
import os
import re
import subprocess

import pytest

import trelvik
from trelvik import _library, records
from trelvik._library import PROTOTYPES, lib

HEADER_DIR = os.path.join(os.environ["TRELVIK_SOURCE_DIR"], "include")


def header_text():
    with open(os.path.join(HEADER_DIR, "trelvik", "netsdk.h")) as f:
        return f.read()


def c_layout(tmp_path):
    """{record: (size, {field: (offset, size)})} as the C compiler lays the records out."""
    lines = ['#include <stdio.h>', '#include "trelvik/netsdk.h"', 'int main(void) {']
    for name, cls in records.ALL.items():
        lines.append(f'printf("{name} - %zu %zu\\n", sizeof({name}), (size_t)0);')
        for field, _ in cls._fields_:
            lines.append(f'printf("{name} {field} %zu %zu\\n", offsetof({name}, {field}), '
                         f'sizeof((({name}*)0)->{field}));')
    lines += ["return 0;", "}"]
    source = tmp_path / "layout.c"
    source.write_text("\n".join(lines) + "\n")
    program = tmp_path / "layout"
    compiler = os.environ.get("CC", "cc")
    subprocess.run([compiler, "-std=c11", "-I", HEADER_DIR, str(source), "-o", str(program)],
                   check=True)
    layout = {}
    for line in subprocess.run([str(program)], check=True, capture_output=True,
                               text=True).stdout.splitlines():
        name, field, offset, size = line.split()
        if field == "-":
            layout[name] = (int(offset), {})
        else:
            layout[name][1][field] = (int(offset), int(size))
    return layout


def test_every_field_has_the_c_offset_and_width(tmp_path):
    layout = c_layout(tmp_path)
    for name, cls in records.ALL.items():
        size, fields = layout[name]
        assert ctypes.sizeof(cls) == size, name
        for field, _ in cls._fields_:
            described = getattr(cls, field)
            assert (described.offset, described.size) == fields[field], f"{name}.{field}"


def test_fields_tile_each_record_without_a_gap(tmp_path):
    # With equal sizes and no gap between the package's fields, the C record has no field that
    # the package leaves out (padding the compiler adds would show as a gap).
    layout = c_layout(tmp_path)
    for name, cls in records.ALL.items():
        end = 0
        for field, _ in cls._fields_:
            offset, size = layout[name][1][field]
            assert offset == end, f"{name}.{field} at {offset}; the field before ends at {end}"
            end = offset + size
        assert end == layout[name][0], name


def test_every_record_of_the_header_has_a_class():
    declared = set(re.findall(r"typedef struct (\w+)", header_text()))
    assert declared, "no records found in the header"
    assert declared == set(records.ALL)


def test_callback_types_match_the_header():
    # Argument counts of the callback typedefs against the package's prototypes.
    text = header_text()
    for name, proto in [("MessageCallback", _library.MessageCallback),
                        ("StreamCallback", _library.StreamCallback),
                        ("DecodeCallback", _library.DecodeCallback),
                        ("LogCallback", _library.LogCallback),
                        ("DrawCallback", _library.DrawCallback)]:
        match = re.search(r"\(NET_CALL\* " + name + r"\)\(([^)]*)\)", text)
        assert match, name
        assert len(match.group(1).split(",")) == len(proto._argtypes_), name
        assert proto._restype_ is None


@pytest.mark.parametrize("name", sorted(PROTOTYPES))
def test_every_declared_export_is_in_the_header_and_the_library(name):

    match = re.search(r"NET_API [^;]*NET_CALL " + name + r"\(([^)]*)\)", header_text())
    assert match, name
    arguments = [a for a in match.group(1).split(",") if a.strip() not in ("", "void")]
    assert len(arguments) == len(PROTOTYPES[name][1]), name
    assert getattr(lib, name) is not None


def test_every_export_of_the_header_is_declared_or_named_as_lacking():
    exports = set(re.findall(r"NET_API [^;]*?NET_CALL (\w+)\(", header_text()))
    assert len(exports) > 60
    no_op = {"NET_SetMessageCallBack"}  # does nothing in the library
    assert exports - set(PROTOTYPES) - no_op == set(trelvik.LACKING)
    assert set(PROTOTYPES) <= exports
