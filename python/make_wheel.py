#!/usr/bin/env python3
"""Builds the package's wheel (a zip with the dist-info the wheel format asks for) without any
build tool: make_wheel.py [--libraries DIR] OUTDIR.

With --libraries, libtrelvik.so.0 and libmirelo.so.0 from DIR go into the package's folder,
where the package looks first, and the wheel is tagged for this platform; without, the wheel is
pure Python and finds the library through the system's loader. The libraries still need
FFmpeg and SDL2 from the system (Debian 12: libavcodec59, libavformat59, libswscale6,
libswresample4, libsdl2-2.0-0).
"""
import argparse
import base64
import hashlib
import os
import re
import sysconfig
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARIES = ("libtrelvik.so.0", "libmirelo.so.0")


def version():
    with open(os.path.join(HERE, "trelvik", "__init__.py")) as f:
        return re.search(r'^__version__ = "([^"]+)"', f.read(), re.M).group(1)


def digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def members(libraries):
    """(name in the wheel, bytes) of every file but the RECORD."""
    folder = os.path.join(HERE, "trelvik")
    for name in sorted(os.listdir(folder)):
        if (name.endswith(".py") or name == "py.typed") and name != "_install_paths.py":
            with open(os.path.join(folder, name), "rb") as f:
                yield f"trelvik/{name}", f.read()
    for name in LIBRARIES if libraries else ():
        with open(os.path.join(libraries, name), "rb") as f:  # the file the soname points at
            yield f"trelvik/{name}", f.read()


def build(out_dir, libraries=None):
    tag = "py3-none-" + (sysconfig.get_platform().replace("-", "_").replace(".", "_")
                         if libraries else "any")
    dist = f"trelvik-{version()}"
    info = f"{dist}.dist-info"
    files = list(members(libraries))
    files.append((f"{info}/METADATA", (
        "Metadata-Version: 2.1\n"
        f"Name: trelvik\nVersion: {version()}\n"
        "Summary: Network video devices from Python, over the Trelvik client library\n"
        "Requires-Python: >=3.9\n"
        "Provides-Extra: pictures\nRequires-Dist: numpy; extra == \"pictures\"\n").encode()))
    files.append((f"{info}/WHEEL", (
        "Wheel-Version: 1.0\nGenerator: trelvik make_wheel.py\n"
        f"Root-Is-Purelib: {'false' if libraries else 'true'}\nTag: {tag}\n").encode()))
    record = "".join(f"{name},{digest(data)},{len(data)}\n" for name, data in files)
    record += f"{info}/RECORD,,\n"
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{dist}-{tag}.whl")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files + [(f"{info}/RECORD", record.encode())]:
            entry = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            entry.external_attr = 0o644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir")
    parser.add_argument("--libraries", help="folder with libtrelvik.so.0 and libmirelo.so.0")
    arguments = parser.parse_args()
    print(build(arguments.out_dir, arguments.libraries))


if __name__ == "__main__":
    main()
