#!/usr/bin/python3
"""Makes the pictures of the cut table (tests/regression/fixtures/).

    make_fixtures.py FOLDER

The files are committed, and the table reads those, never a fresh run of this script: the
expected digests must not move with a version of Pillow, zlib, libjpeg or libtiff. This script
only records how they were made, and makes them again should a new picture be wanted (then run
cut_table.py --regenerate and look at what changed).

Every picture is gradients plus noise from a fixed seed, so the tile encoders have texture to
work on, and none of the sizes divides by the table's tile sizes. Needs Pillow and tiffcp
(libtiff-tools)."""

import os
import random
import struct
import subprocess
import sys

from PIL import Image

W, H = 203, 151


def textured(width, height, channels, maximum, seed, noise):
    """Rows of samples: a gradient for each channel, plus noise of the given fraction."""
    rng = random.Random(seed)
    spread = max(1, int(maximum * noise))
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            for c in range(channels):
                base = ((x * (3 + c) + y * (5 - c)) * maximum) // (width * 3 + height * 5)
                row.append(max(0, min(maximum, base + rng.randrange(-spread, spread + 1))))
        rows.append(row)
    return rows


def write_bmp24(path, width, height, rows):
    """An uncompressed, bottom-up, 24-bit BMP with a 40-byte header, written byte by byte."""
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for y in reversed(range(height)):
        row = rows[y]
        line = bytearray()
        for x in range(width):
            r, g, b = row[3 * x : 3 * x + 3]
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        pixels += line
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def write_bmp8(path, width, height, palette, rows, rle=False):
    """An 8-bit BMP with a 256-colour table, bottom-up: rows stored whole, or run-length coded
    (RLE8: runs of one index, each row closed by an end of line, the last by an end of bitmap)."""
    data = bytearray()
    for y in reversed(range(height)):
        row = rows[y]
        if not rle:
            data += bytes(row) + b"\0" * (((width + 3) & ~3) - width)
            continue
        x = 0
        while x < width:
            run = 1
            while x + run < width and run < 255 and row[x + run] == row[x]:
                run += 1
            data += bytes((run, row[x]))
            x += run
        data += b"\0\0"
    if rle:
        data[-2:] = b"\0\1"
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 54 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1 if rle else 0, len(data), 2835, 2835, 256, 0)
    with open(path, "wb") as f:
        f.write(header + info + table + data)


def image_from(rows, width, height, mode):
    flat = bytes(v for row in rows for v in row)
    return Image.frombytes(mode, (width, height), flat)


def main(out):
    os.makedirs(out, exist_ok=True)

    def p(name):
        return os.path.join(out, name)

    rgb = textured(W, H, 3, 255, 1, 0.06)
    write_bmp24(p("rgb.bmp"), W, H, rgb)

    # RGBA: a fully clear column band, a half clear square, and transparent pixels that keep a
    # bright colour (a tile that lets it through differs).
    rgba = textured(W, H, 4, 255, 2, 0.05)
    for y in range(H):
        for x in range(W):
            a = 255
            if 60 <= x < 80:
                a = 0
            elif 110 <= x < 170 and 40 <= y < 100:
                a = 128
            elif y >= 130:
                a = (x * 255) // (W - 1)
            rgba[y][4 * x + 3] = a
    image_from(rgba, W, H, "RGBA").save(p("rgba.png"), compress_level=9)

    # 16 bits a sample: Pillow writes no 16-bit RGB PNG, so this one is written chunk by chunk.
    w16, h16 = 131, 97
    rows16 = textured(w16, h16, 3, 65535, 3, 0.03)
    write_png16(p("rgb16.png"), w16, h16, rows16)

    wg, hg = 157, 113
    grey = textured(wg, hg, 1, 255, 4, 0.05)
    image_from(grey, wg, hg, "L").save(p("grey.png"), compress_level=9)
    image_from(grey, wg, hg, "L").save(p("grey.jpg"), quality=85)

    photo = textured(W, H, 3, 255, 5, 0.08)
    image_from(photo, W, H, "RGB").save(p("photo.jpg"), quality=80, subsampling=2)

    # Few colours: PNG tiles of it are paletted.
    poster = Image.new("RGB", (W, H))
    colours = [(200, 30, 40), (20, 120, 200), (250, 210, 0), (30, 160, 70), (90, 40, 120)]
    px = poster.load()
    for y in range(H):
        for x in range(W):
            px[x, y] = colours[((x // 23) + (y // 17) * 2) % len(colours)]
    poster.save(p("poster.png"), compress_level=9)

    # Mostly white with a few textured patches: tiles that --skip-blank leaves out, tiles
    # within a tolerance of white, and tiles it keeps.
    rng = random.Random(6)
    sparse = Image.new("RGB", (W, H), (255, 255, 255))
    px = sparse.load()
    for y in range(20, 70):
        for x in range(30, 95):
            px[x, y] = (x * 2 % 256, y * 3 % 256, rng.randrange(256))
    for y in range(100, 140):
        for x in range(150, 190):
            v = 255 - rng.randrange(4)  # within 3 of white
            px[x, y] = (v, v, 255)
    for y in range(110, 120):
        for x in range(10, 40):
            px[x, y] = (0, 0, 0)
    sparse.save(p("sparse.png"), compress_level=9)

    # 8-bit palette BMPs: streamed when stored whole, the window's loader for RLE8.
    rng = random.Random(8)
    palette = [(i, (i * 5) % 256, 255 - i) for i in range(256)]
    indices = [[min(255, (x + y) * 255 // (W + H) + rng.randrange(4)) for x in range(W)] for y in range(H)]
    write_bmp8(p("pal8.bmp"), W, H, palette, indices)
    wr, hr = 97, 61
    runs = [[((x // 9) * 16 + (y // 7) * 3 + (rng.randrange(3) if x % 13 == 0 else 0)) % 256 for x in range(wr)]
            for y in range(hr)]
    write_bmp8(p("rle8.bmp"), wr, hr, palette, runs, rle=True)

    # Pictures that are decoded whole: a progressive JPEG and a lossless WebP.
    image_from(photo, W, H, "RGB").save(p("progressive.jpg"), quality=80, progressive=True)
    image_from(rgb, W, H, "RGB").resize((101, 75), Image.NEAREST).save(p("lossless.webp"), lossless=True)

    # TIFF: LZW strips of 16 rows, and the same pixels in 64 x 64 tiles.
    tiff = textured(W, H, 3, 255, 7, 0.06)
    image_from(tiff, W, H, "RGB").save(p("plain.tif"), compression="raw")
    subprocess.run(
        ["tiffcp", "-s", "-r", "16", "-c", "lzw", p("plain.tif"), p("strips.tif")], check=True
    )
    subprocess.run(
        ["tiffcp", "-t", "-w", "64", "-l", "64", "-c", "zip", p("plain.tif"), p("tiles.tif")],
        check=True,
    )
    os.remove(p("plain.tif"))
    make_masks(p)


def make_masks(p):
    """Masks beside rgb.bmp: palette indices with alpha at its size, and 16-bit values at half
    its size rounded up (102 x 76)."""
    classes = Image.new("P", (W, H))
    px = classes.load()
    for y in range(H):
        for x in range(W):
            px[x, y] = ((x // 31) + (y // 19) * 3) % 6
    classes.putpalette([0, 0, 0, 230, 25, 75, 60, 180, 75, 255, 225, 25, 0, 130, 200, 245, 130, 48])
    classes.save(p("classes.png"), transparency=bytes([0, 255, 255, 128]), compress_level=9)
    rng = random.Random(9)
    wd, hd = (W + 1) // 2, (H + 1) // 2
    depth = [[(x * 600 + y * 300 + rng.randrange(50)) % 65536 for x in range(wd)] for y in range(hd)]
    write_png16(p("depth16.png"), wd, hd, depth, colour_type=0)


def write_png16(path, width, height, rows, colour_type=2):
    import zlib

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = bytearray()
    for row in rows:
        raw.append(0)
        for v in row:
            raw += struct.pack(">H", v)
    ihdr = struct.pack(">IIBBBBB", width, height, 16, colour_type, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
