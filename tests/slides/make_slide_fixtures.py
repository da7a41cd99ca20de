#!/usr/bin/env python3
"""Makes the slide tests' fixtures and their peers' readings in the folder given.

  pyramid.tif     a generic tiled pyramidal TIFF (vips tiffsave --tile --pyramid), JPEG tiles,
                  0.25 microns per pixel, levels 1000x700, 500x350, 250x175, 125x87
  subifd.tif      the same picture with its levels in SubIFDs (vips tiffsave --subifd), no
                  resolution unit (so no mpp)
  ome.tif         subifd.tif with an OME-XML description giving 0.5 microns per pixel
  slide.svs       an Aperio-like slide OpenSlide recognises: tiled JPEG levels of 1000x700,
                  250x175 and 63x44, the vendor's description (AppMag = 20, MPP = 0.5) and a
                  label image
  damaged.svs     slide.svs with one tile of level 0 overwritten with bytes that are no JPEG
  truncated.svs   slide.svs cut off in the middle of level 0's tiles
  missing.svs     slide.svs with one tile of level 0 said to lie past the end of the file
  misordered.svs  an Aperio-like slide whose second level is smaller than its third, which
                  OpenSlide refuses
  alpha.tif       a tiled TIFF of random pixels of every alpha, which OpenSlide reads as a
                  generic TIFF and hands out premultiplied
  grey16.tif      a pyramidal TIFF of random 16-bit grey, 0.25 microns per pixel (deflate)
  ref-*.png       the peers' readings: vips crop of levels, vips openslideload of the slide's
                  levels, and numpy's box filter of those
  ref-slide.json  what OpenSlide's Python binding says of slide.svs: vendor, objective power,
                  mpp, level sizes, associated images
"""
import os
import shutil
import struct
import subprocess
import sys

import numpy as np
from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
os.chdir(out)


def vips(*args):
    subprocess.run(["vips", *args], check=True)


# A picture with structure at every scale (gradients) and detail (noise), so that a level or a
# tile in the wrong place, or a filter of the wrong size, shows.
h, w = 700, 1000
y, x = np.mgrid[0:h, 0:w]
rng = np.random.default_rng(31)
picture = np.dstack([x * 255 // w, y * 255 // h, (x * 7 + y * 3) % 256]).astype(np.int16)
picture += rng.integers(-24, 24, (h, w, 3)).astype(np.int16)
Image.fromarray(np.clip(picture, 0, 255).astype(np.uint8)).save("picture.png")

tiles = ["--tile", "--tile-width", "128", "--tile-height", "128"]
vips("tiffsave", "picture.png", "pyramid.tif", *tiles, "--pyramid", "--compression", "jpeg",
     "--xres", "4000", "--yres", "4000")
vips("tiffsave", "picture.png", "subifd.tif", *tiles, "--pyramid", "--subifd",
     "--compression", "jpeg")
subprocess.run(["tiffset", "-s", "296", "1", "subifd.tif"], check=True)  # no resolution unit
shutil.copy("subifd.tif", "ome.tif")
subprocess.run(["tiffset", "-s", "270",
                '<?xml version="1.0" encoding="UTF-8"?><OME xmlns="http://www.openmicroscopy.org/'
                'Schemas/OME/2016-06"><Image ID="Image:0"><Pixels ID="Pixels:0" '
                'DimensionOrder="XYCZT" Type="uint8" SizeX="1000" SizeY="700" SizeC="3" '
                'SizeZ="1" SizeT="1" PhysicalSizeX="0.5" PhysicalSizeXUnit="\u00b5m" '
                'PhysicalSizeY="0.5" PhysicalSizeYUnit="\u00b5m"/></Image></OME>', "ome.tif"],
               check=True)

# The slide: each level its own tiled JPEG TIFF, put together by tiffcp, the label appended as
# strips; OpenSlide takes a TIFF for Aperio's when its first description starts "Aperio".
vips("shrink", "picture.png", "level1.png", "4", "4")
vips("shrink", "picture.png", "level2.png", "16", "16")
vips("resize", "picture.png", "label.png", "0.05")
parts = []
for name in ["picture", "level1", "level2"]:
    vips("tiffsave", name + ".png", name + ".tif", *tiles, "--compression", "jpeg")
    parts.append(name + ".tif")
vips("tiffsave", "label.png", "label.tif", "--compression", "lzw")
if os.path.exists("slide.svs"):
    os.remove("slide.svs")
subprocess.run(["tiffcp", *parts, "slide.svs"], check=True)
subprocess.run(["tiffcp", "-a", "-s", "-c", "lzw", "label.tif", "slide.svs"], check=True)
subprocess.run(["tiffset", "-d", "0", "-s", "270",
                "Aperio Image Library v12.0.0\n1000x700 [0,0 1000x700] (128x128) JPEG/RGB "
                "Q=75|AppMag = 20|MPP = 0.5", "slide.svs"], check=True)
subprocess.run(["tiffset", "-d", "3", "-s", "270", "Aperio Image Library v12.0.0\nlabel 50x35",
                "slide.svs"], check=True)
for name, first in [("misordered.svs", ["picture.tif", "level2.tif", "level1.tif"])]:
    if os.path.exists(name):
        os.remove(name)
    subprocess.run(["tiffcp", *first, name], check=True)
    subprocess.run(["tiffset", "-d", "0", "-s", "270",
                    "Aperio Image Library v12.0.0\n1000x700|AppMag = 20|MPP = 0.5", name],
                   check=True)
for name in parts + ["label.tif", "level1.png", "level2.png", "label.png"]:
    os.remove(name)


def first_tiles(path):
    """The offsets and byte counts of the first directory's tiles (a classic little-endian
    TIFF, as tiffcp writes it)."""
    data = open(path, "rb").read()
    assert data[:4] == b"II*\0"
    ifd = struct.unpack_from("<I", data, 4)[0]
    count = struct.unpack_from("<H", data, ifd)[0]
    fields = {}
    for k in range(count):
        tag, kind, n, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * k)
        size = {3: 2, 4: 4}.get(kind)
        if size is None:
            continue
        form = "<" + ("H" if size == 2 else "I") * n
        fields[tag] = struct.unpack_from(form, data, ifd + 10 + 12 * k if n * size <= 4 else value)
        if tag == 324:
            first_tiles.offsets_at = value
    return data, fields[324], fields[325]


data, offsets, counts = first_tiles("slide.svs")
# Tile 9 lies inside level 0 (column 1 of its second row of tiles).
damaged = bytearray(data)
damaged[offsets[9]:offsets[9] + counts[9]] = bytes(counts[9])
open("damaged.svs", "wb").write(bytes(damaged))
open("truncated.svs", "wb").write(data[:offsets[len(offsets) // 2]])
missing = bytearray(data)
struct.pack_into("<I", missing, first_tiles.offsets_at + 4 * 9, len(data) + 1000)
open("missing.svs", "wb").write(bytes(missing))

rgba = rng.integers(0, 256, (200, 300, 4)).astype(np.uint8)
Image.fromarray(rgba, "RGBA").save("alpha.png")
vips("tiffsave", "alpha.png", "alpha.tif", *tiles, "--compression", "deflate")
os.remove("alpha.png")
grey16 = rng.integers(0, 65536, (90, 130)).astype(np.uint16)
Image.fromarray(grey16, "I;16").save("grey16.png")
vips("tiffsave", "grey16.png", "grey16.tif", "--tile", "--tile-width", "32", "--tile-height", "32",
     "--pyramid", "--compression", "deflate", "--xres", "4000", "--yres", "4000")
os.remove("grey16.png")

# The peers' readings. vips crop of whole levels of the pyramidal TIFF, through its TIFF reader.
vips("crop", "pyramid.tif[page=0]", "ref-page0.png", "0", "0", "1000", "700")
vips("crop", "pyramid.tif[page=2]", "ref-page2.png", "0", "0", "250", "175")
# The slide's levels through vips's openslideload, their alpha dropped (all opaque here).
vips("openslideload", "alpha.tif", "ref-alpha.png")
for level in (0, 1):
    vips("openslideload", "slide.svs", "level.v", "--level", str(level))
    vips("extract_band", "level.v", f"ref-slide{level}.png", "0", "--n", "3")
    os.remove("level.v")


def box(path, factor, into):
    """A box filter by numpy: the mean of each whole factor x factor block, rounded half up."""
    a = np.asarray(Image.open(path).convert("RGB")).astype(np.int64)
    hh, ww = a.shape[0] // factor, a.shape[1] // factor
    blocks = a[: hh * factor, : ww * factor].reshape(hh, factor, ww, factor, 3).sum(axis=(1, 3))
    n = factor * factor
    Image.fromarray(((blocks + n // 2) // n).astype(np.uint8)).save(into)


box("ref-slide0.png", 2, "ref-slide0-box2.png")
# 16-bit grey by 3, from the samples themselves (level 0 is lossless).
blocks = grey16[:30 * 3, :43 * 3].astype(np.int64).reshape(30, 3, 43, 3).sum(axis=(1, 3))
Image.fromarray(((blocks + 4) // 9).astype(np.uint16), "I;16").save("ref-grey16-box3.png")
box("ref-slide1.png", 2, "ref-slide1-box2.png")
import json  # noqa: E402

import openslide  # noqa: E402

with openslide.OpenSlide("slide.svs") as slide:
    props = slide.properties
    json.dump({
        "vendor": props[openslide.PROPERTY_NAME_VENDOR],
        "objective_power": float(props[openslide.PROPERTY_NAME_OBJECTIVE_POWER]),
        "mpp_x": float(props[openslide.PROPERTY_NAME_MPP_X]),
        "levels": [list(size) for size in slide.level_dimensions],
        "associated": [{"name": name, "width": image.size[0], "height": image.size[1]}
                       for name, image in sorted(slide.associated_images.items())],
    }, open("ref-slide.json", "w"))
open("done", "w").write("")
