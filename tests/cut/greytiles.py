#!/usr/bin/python3
"""The peer side of the grey tile tests: makes grey pictures and their colour twins with
Pillow and libvips, and checks grey tiles against the picture as libvips and Pillow read them.

  greytiles.py make DIR
      Writes grey8.png, greya8.png, grey16.png, greya16.png, grey.tif, greya.tif, grey16.tif
      and grey.jpg, and beside each NAME-rgb.png (grey8.png-rgb.png, ...): the same samples
      in colour (each grey repeated in red, green and blue, alpha kept), of the same depth.
  greytiles.py check PICTURE TILES TILE_WIDTH TILE_HEIGHT BACKGROUND
      Every tile TILES/<col>-<row>.png must be a grey PNG of the picture's depth, with alpha
      where the picture has it, that Pillow opens as grey (L, LA, I or I;16; Pillow has no mode
      for 16-bit grey and alpha), and whose samples (read by libvips) are the picture's at the
      tile's place and the background (#rrggbb or #rrggbbaa, grey) in the padding.
Prints what differs first and exits 1; exits 0 when all is well."""

import glob
import os
import random
import struct
import subprocess
import sys
import tempfile

from PIL import Image


def vips(*args):
    subprocess.run(["vips", *args], check=True, stdout=subprocess.DEVNULL)


def tile_samples(path, head):
    """samples() of a grey PNG tile: through Pillow where it has a mode for its samples (one
    process less a tile), else libvips."""
    width, height = struct.unpack(">II", head[16:24])
    bits, colour_type = head[24], head[25]
    bands = 2 if colour_type == 4 else 1
    if bits == 16 and bands == 2:
        return samples(path)
    data = list(Image.open(path).getdata())
    values = [v for p in data for v in p] if bands == 2 else data
    return width, height, bands, bits, values


def samples(path):
    """(width, height, bands, bits, samples): every sample of the picture as libvips reads it."""
    def field(name):
        return subprocess.run(["vipsheader", "-f", name, path], check=True,
                              capture_output=True, text=True).stdout.strip()
    width, height, bands = int(field("width")), int(field("height")), int(field("bands"))
    kind = field("format").lower()  # "uchar", or the enum's name on some versions
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "raw")
        vips("rawsave", path, raw)
        data = open(raw, "rb").read()
    if "ushort" in kind:
        values = struct.unpack("<%dH" % (len(data) // 2), data)
        bits = 16
    else:
        assert "uchar" in kind, kind
        values = data
        bits = 8
    assert len(values) == width * height * bands, path
    return width, height, bands, bits, values


def make(folder):
    rng = random.Random(17)
    w, h = 53, 37  # neither a multiple of the tiles: padding right and below
    grey = Image.new("L", (w, h))
    grey.putdata([min(255, (x * 5 + y * 3) % 256 + rng.randrange(9))
                  for y in range(h) for x in range(w)])
    alpha = Image.new("L", (w, h))
    alpha.putdata([(0, 255, rng.randrange(256))[rng.randrange(3)] for _ in range(w * h)])
    la = Image.merge("LA", (grey, alpha))
    p = lambda name: os.path.join(folder, name)
    grey.save(p("grey8.png"))
    la.save(p("greya8.png"))
    grey.save(p("grey.tif"))
    la.save(p("greya.tif"))
    grey.save(p("grey.jpg"), quality=90)
    # 16 bits: raw samples made into grey16 pictures by libvips.
    for name, bands in (("grey16.png", 1), ("greya16.png", 2)):
        raw = p(name + ".raw")
        values = []
        for _ in range(w * h):
            values.append(rng.randrange(65536))
            if bands == 2:
                values.append((0, 65535, rng.randrange(65536))[rng.randrange(3)])
        open(raw, "wb").write(struct.pack("<%dH" % len(values), *values))
        vips("rawload", raw, p(name + ".v"), str(w), str(h), str(bands), "--format", "ushort",
             "--interpretation", "grey16")
        vips("copy", p(name + ".v"), p(name))
        os.remove(raw)
        os.remove(p(name + ".v"))
    vips("copy", p("grey16.png"), p("grey16.tif"))
    # The colour twins, from the samples as libvips reads them (the JPEG's decoded).
    for name in ("grey8.png", "greya8.png", "grey16.png", "greya16.png", "grey.tif", "greya.tif",
                 "grey16.tif", "grey.jpg"):
        width, height, bands, bits, values = samples(p(name))
        out = []
        for k in range(0, len(values), bands):
            out += [values[k]] * 3 + list(values[k + 1:k + bands])
        twin = p(name + "-rgb")
        fmt = "<%dH" % len(out) if bits == 16 else "%dB" % len(out)
        open(twin + ".raw", "wb").write(struct.pack(fmt, *out))
        vips("rawload", twin + ".raw", twin + ".v", str(width), str(height), str(bands + 2),
             "--format", "ushort" if bits == 16 else "uchar", "--interpretation",
             "rgb16" if bits == 16 else "srgb")
        vips("copy", twin + ".v", twin + ".png")
        os.remove(twin + ".raw")
        os.remove(twin + ".v")


def fail(text):
    print(text)
    sys.exit(1)


def check(picture, tiles, tile_width, tile_height, background):
    width, height, bands, bits, values = samples(picture)
    alpha = bands == 2
    level = int(background[1:3], 16)
    clear = int(background[7:9], 16) if len(background) == 9 else 255
    scale = 257 if bits == 16 else 1
    pad = [level * scale] + ([clear * scale] if alpha else [])
    files = sorted(glob.glob(os.path.join(tiles, "*.png")))
    columns = (width + tile_width - 1) // tile_width
    rows = (height + tile_height - 1) // tile_height
    if len(files) != columns * rows:
        fail("%d tiles, not %d" % (len(files), columns * rows))
    for path in files:
        col, row = (int(v) for v in os.path.basename(path)[:-4].split("-"))
        head = open(path, "rb").read(26)
        depth, colour_type = head[24], head[25]
        if (depth, colour_type) != (bits, 4 if alpha else 0):
            fail("%s: %d-bit colour type %d, not %d-bit %s" % (path, depth, colour_type, bits,
                                                              "grey and alpha" if alpha else "grey"))
        mode = Image.open(path).mode
        wanted = {(8, False): ("L",), (8, True): ("LA",), (16, False): ("I", "I;16")}
        if (bits, alpha) in wanted and mode not in wanted[(bits, alpha)]:
            fail("%s: Pillow opens it as %s" % (path, mode))
        tw, th, tbands, tbits, tile = tile_samples(path, head)
        if (tw, th, tbands, tbits) != (tile_width, tile_height, bands, bits):
            fail("%s: %d x %d, %d bands of %d bits" % (path, tw, th, tbands, tbits))
        for y in range(th):
            for x in range(tw):
                px, py = col * tile_width + x, row * tile_height + y
                got = list(tile[(y * tw + x) * bands:(y * tw + x + 1) * bands])
                if px < width and py < height:
                    want = list(values[(py * width + px) * bands:(py * width + px + 1) * bands])
                else:
                    want = pad
                if got != want:
                    fail("%s: pixel (%d, %d) is %s, not %s" % (path, x, y, got, want))
    print("%d tiles hold the picture" % len(files))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        check(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
