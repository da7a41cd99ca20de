#!/usr/bin/python3
"""Mask fixtures, and an independent check of a cut's mask tiles with Pillow and numpy.

  masktiles.py make DIR
      writes the picture (90 x 70) and the masks the mask tests cut.
  masktiles.py check MANIFEST OUTPUT PADDING [FOREGROUND] NAME=PATH...
      OUTPUT is the tiles' folder, or the .zip or .tar holding them; FOREGROUND is
      "NAME=V1,V2:F" or "-". Checks, for every tile the manifest lists:
        - the window: for edge shift, SAHI's get_slice_bboxes rule (the last slice moved back
          to end at the picture's edge), the overlap int(ratio * tile) taken from the manifest;
        - each mask tile: PNG in the mask's own mode (grey of its depth, palette with the
          source's palette), its values those of the source under the window (each mask pixel
          repeated by the mask's factor), PADDING past the picture;
        - the foreground share against numpy's count on the same window, and which tiles the
          rule leaves out;
      then rebuilds each mask from its tiles and compares it with the source, value for value.
  masktiles.py same REBUILT MASK
      checks that a mask parketon-join rebuilt is MASK: its size, mode, palette (and its alpha)
      and every value.
"""

import io
import json
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

import numpy as np
from PIL import Image



def make(folder):
    folder = Path(folder)
    rng = np.random.default_rng(29)
    Image.fromarray(rng.integers(0, 256, (70, 90, 3), dtype=np.uint8)).save(folder / "pic.png")
    classes = rng.integers(0, 5, (70, 90), dtype=np.uint8)
    palette = Image.fromarray(classes, "P")
    palette.putpalette([0, 0, 0, 230, 25, 75, 60, 180, 75, 255, 225, 25, 0, 130, 200])
    palette.save(folder / "classes.png", transparency=bytes([0, 255, 128]))
    # Half the picture's size on both axes, 16-bit values.
    Image.fromarray(rng.integers(0, 65536, (35, 45), dtype=np.uint16)).save(folder / "depth.png")
    # One factor, 4, rounded up: 90 / 4 -> 23, 70 / 4 -> 18.
    Image.fromarray(rng.integers(0, 2, (18, 23), dtype=np.uint8) * 255).convert("1").save(
        folder / "bits.png")
    # Per axis: a third across, a half down; 4-bit palette indices, as a BMP too.
    quarter = Image.fromarray(rng.integers(0, 12, (35, 30), dtype=np.uint8), "P")
    quarter.putpalette([v for k in range(12) for v in (k * 20, 255 - k * 20, 7 * k)])
    quarter.save(folder / "regions.png", bits=4)
    quarter.save(folder / "regions.bmp")
    # TIFF: palette indices in LZW strips and in 16 x 16 tiles, 16-bit values in deflate
    # strips, 1-bit values uncompressed.
    quarter.save(folder / "regions.tif", compression="tiff_lzw")
    subprocess.run(["tiffcp", "-t", "-w", "16", "-l", "16", str(folder / "regions.tif"),
                    str(folder / "regions-tiled.tif")], check=True)
    Image.fromarray(np.array(Image.open(folder / "depth.png")).astype(np.uint16)).save(
        folder / "depth.tif", compression="tiff_adobe_deflate")
    Image.open(folder / "bits.png").save(folder / "bits.tif")
    Image.fromarray(classes).save(folder / "lossy.tif", compression="jpeg")
    # What a mask cannot be.
    Image.fromarray(classes).save(folder / "lossy.jpg", quality=95)
    Image.fromarray(classes).save(folder / "lossy.webp", quality=90)
    Image.fromarray(classes[:, :89]).save(folder / "narrow.png")
    Image.fromarray(np.dstack([classes] * 3)).save(folder / "colour.png")


def mode(image):
    """The image's mode, 16-bit grey named alike (Pillow opens a 16-bit PNG as "I" and a TIFF
    as "I;16")."""
    return "I" if image.mode == "I;16" else image.mode


def source_values(path):
    image = Image.open(path)
    return image, np.array(image).astype(np.int64)


def repeated(values, width, height):
    """The mask at the picture's size: each value repeated by its factor, as the cut takes it."""
    h, w = values.shape
    if width % w == 0 and height % h == 0:
        fx, fy = width // w, height // h
    else:
        fx = fy = -(-width // w)
    return np.repeat(np.repeat(values, fy, axis=0), fx, axis=1)[:height, :width], fx, fy


def sahi_windows(width, height, tile_w, tile_h, overlap_x, overlap_y):
    """SAHI's get_slice_bboxes, as its source reads: (x, y) of each slice, row by row."""
    windows = []
    y_min = y_max = 0
    while y_max < height:
        x_min = x_max = 0
        y_max = y_min + tile_h
        while x_max < width:
            x_max = x_min + tile_w
            if y_max > height or x_max > width:
                xmax, ymax = min(width, x_max), min(height, y_max)
                windows.append((max(0, xmax - tile_w), max(0, ymax - tile_h)))
            else:
                windows.append((x_min, y_min))
            x_min = x_max - overlap_x
        y_min = y_max - overlap_y
    return windows


class Output:
    def __init__(self, path):
        self.path = Path(path)
        self.archive = None
        if self.path.suffix == ".zip":
            self.archive = zipfile.ZipFile(self.path)
            self.names = {n.split("/", 1)[1]: n for n in self.archive.namelist() if "/" in n}
        elif self.path.suffix == ".tar":
            self.archive = tarfile.open(self.path)
            self.names = {n.split("/", 1)[1]: n for n in self.archive.getnames() if "/" in n}

    def has(self, name):
        return name in self.names if self.archive else (self.path / name).exists()

    def open(self, name):
        if isinstance(self.archive, zipfile.ZipFile):
            return Image.open(io.BytesIO(self.archive.read(self.names[name])))
        if self.archive:
            return Image.open(io.BytesIO(self.archive.extractfile(self.names[name]).read()))
        return Image.open(self.path / name)


def fail(message):
    print(message)
    sys.exit(1)


def check(manifest_path, output, padding, foreground, masks):
    manifest = json.loads(Path(manifest_path).read_text())
    out = Output(output)
    width, height = manifest["picture_width"], manifest["picture_height"]
    tw, th = manifest["tile_width"], manifest["tile_height"]
    tiles = manifest["tiles"]
    if [m["name"] for m in manifest.get("masks", [])] != [m.split("=", 1)[0] for m in masks]:
        fail(f"the manifest lists masks {manifest.get('masks')}")
    if manifest["edge"] == "shift":
        expected = sorted(sahi_windows(width, height, tw, th, manifest["overlap_x"],
                                       manifest["overlap_y"]))
        if sorted((t["x"], t["y"]) for t in tiles) != expected:
            fail(f"shift windows {sorted((t['x'], t['y']) for t in tiles)} != {expected}")
        for t in tiles:
            inside = t["width"] - t["pad_right"], t["height"] - t["pad_bottom"]
            if inside != (min(tw, width), min(th, height)):
                fail(f"tile {t['file']} holds {inside} picture pixels")
    rule = None
    if foreground != "-":
        name, rest = foreground.split("=", 1)
        values, least = rest.split(":")
        rule = (name, [int(v) for v in values.split(",")], float(least))
    for given in masks:
        name, path = given.split("=", 1)
        source, values = source_values(path)
        full, fx, fy = repeated(values, width, height)
        rebuilt = np.full((height, width), -1, dtype=np.int64)
        written = 0
        for t in tiles:
            x, y, w, h = t["x"], t["y"], t["width"], t["height"]
            cw, ch = w - t["pad_right"], h - t["pad_bottom"]
            window = full[y:y + ch, x:x + cw]
            if rule and rule[0] == name:
                share = np.isin(window, rule[1]).sum() / window.size
                if t.get("foreground") != share:
                    fail(f"{t['file']}: foreground {t.get('foreground')}, numpy says {share}")
                if t.get("sparse", False) != (share < rule[2]):
                    fail(f"{t['file']}: sparse is {t.get('sparse', False)} at share {share}")
            file = t["file"].rsplit(".", 1)[0] + f".{name}.png"
            if t.get("sparse") or t["blank"]:
                if out.has(file):
                    fail(f"{file} was written for a tile left out")
                continue
            tile = out.open(file)
            if tile.format != "PNG" or mode(tile) != mode(source) or tile.size != (w, h):
                fail(f"{file}: {tile.format} {tile.mode} {tile.size}, the mask is {source.mode}")
            if source.mode == "P":
                if tile.getpalette() != source.getpalette():
                    fail(f"{file}: the palette differs")
                if tile.info.get("transparency") != source.info.get("transparency"):
                    fail(f"{file}: the palette's alpha differs")
            got = np.array(tile).astype(np.int64)
            if not (got[:ch, :cw] == window).all():
                fail(f"{file}: values differ from the mask under {x},{y} {cw}x{ch}")
            if not (got[ch:, :] == padding).all() or not (got[:, cw:] == padding).all():
                fail(f"{file}: the padding is not {padding}")
            if not set(np.unique(got[:ch, :cw])) <= set(np.unique(values)):
                fail(f"{file}: values the mask does not hold")
            rebuilt[y:y + ch, x:x + cw] = got[:ch, :cw]
            written += 1
        if rule is None and not (rebuilt[::fy, ::fx] == values).all():
            fail(f"mask {name} rebuilt from its tiles differs from {path}")
        print(f"{name}: {written} tiles")


def same(rebuilt_path, mask_path):
    rebuilt, mask = Image.open(rebuilt_path), Image.open(mask_path)
    if rebuilt.format != "PNG" or mode(rebuilt) != mode(mask) or rebuilt.size != mask.size:
        fail(f"{rebuilt.format} {rebuilt.mode} {rebuilt.size}, the mask is {mask.mode} {mask.size}")
    if mask.mode == "P" and (rebuilt.getpalette() != mask.getpalette() or
                             rebuilt.info.get("transparency") != mask.info.get("transparency")):
        fail("the palette differs")
    if not (np.array(rebuilt) == np.array(mask)).all():
        fail("the values differ")


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "same":
        same(sys.argv[2], sys.argv[3])

    else:
        check(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5], sys.argv[6:])
