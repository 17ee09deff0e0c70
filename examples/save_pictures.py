#!/usr/bin/env python3
"""Saves one picture per second of a live stream as PNG files.

    save_pictures.py rtsp://CAMERA/0 --user admin --password PW --seconds 10 --out pictures/

Needs the trelvik package (and python3-numpy); the PNG files are written with zlib, so nothing
else is needed.
"""
import argparse
import os
import struct
import sys
import time
import zlib
from typing import Any

import trelvik


def write_png(path: str, rgb: Any) -> None:
    """Writes a height x width x 3 uint8 array as an 8-bit RGB PNG."""
    height, width, _ = rgb.shape
    rows = b"".join(b"\0" + rgb[y].tobytes() for y in range(height))  # filter 0 on every row

    def chunk(kind: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 6)))
        f.write(chunk(b"IEND", b""))


def main() -> int:
    parser = argparse.ArgumentParser(description="Saves one picture per second as PNG.")
    parser.add_argument("url", help="rtsp://[user:password@]host[:port]/path")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--transport", choices=("tcp", "udp"), default="tcp")
    parser.add_argument("--seconds", type=float, default=10.0, help="how long to watch")
    parser.add_argument("--out", default="pictures", help="folder for the PNG files")
    arguments = parser.parse_args()
    os.makedirs(arguments.out, exist_ok=True)

    saved = 0
    try:
        with trelvik.Client(arguments.url, user=arguments.user, password=arguments.password,
                            transport=arguments.transport, pictures=True,
                            queue_size=4) as client:
            client.wait_connected(timeout=10)
            end = time.time() + arguments.seconds
            next_save = 0.0
            for picture in client.pictures(timeout=10):
                if picture.time >= end:
                    break
                if picture.time < next_save:
                    continue
                # One a second from the first; after a gap, one a second from there.
                late = picture.time - next_save > 1.0
                next_save = picture.time + 1.0 if late else next_save + 1.0
                path = os.path.join(arguments.out, f"picture-{saved:04d}.png")
                write_png(path, picture.to_rgb())
                saved += 1
                print(f"{path} {picture.width}x{picture.height}", flush=True)
    except trelvik.Error as error:
        print(f"save_pictures: {error}", file=sys.stderr)
        return 2
    except TimeoutError as error:
        print(f"save_pictures: {error}", file=sys.stderr)
        return 2
    return 0 if saved else 1


if __name__ == "__main__":
    sys.exit(main())
