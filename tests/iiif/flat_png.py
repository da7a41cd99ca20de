#!/usr/bin/python3
"""Writes a flat-colour RGB PNG of any size without holding it in memory.

    flat_png.py OUT WIDTH HEIGHT [RRGGBB]

The rows are compressed one by one (a 30000 x 26319 picture is a few megabytes), so that a
test can cut a huge picture that costs little to make and to decode.
"""

import struct
import sys
import zlib


def chunk(out, kind, data):
    out.write(struct.pack(">I", len(data)) + kind + data)
    out.write(struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    path, width, height = argv[0], int(argv[1]), int(argv[2])
    colour = bytes.fromhex(argv[3] if len(argv) == 4 else "6a8cb4")
    row = b"\0" + colour * width
    compressor = zlib.compressobj(1)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        chunk(out, b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
        pending = b""
        for _ in range(height):
            pending += compressor.compress(row)
            if len(pending) > 1 << 20:
                chunk(out, b"IDAT", pending)
                pending = b""
        pending += compressor.flush()
        chunk(out, b"IDAT", pending)
        chunk(out, b"IEND", b"")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
