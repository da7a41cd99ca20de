"""Tiles chosen by their share of tissue, and the list of tiles a cut would make.

A slide-like picture (an ellipse of stained tissue on noisy glass) is cut with --tissue, as a
PNG and as a pyramidal TIFF read at a level. Each tile's recorded share is held against the
ellipse's exact share of the tile, which shapely computes; the tiles written are those at or
above the least share; --coordinates-only lists the very tiles of the real cut; the mask
written beside the tiles covers the ellipse.

Usage: tissue.py PARKETON_CUT PARKETON_JOIN
"""

import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image
from shapely import affinity
from shapely.geometry import Point, box

CUT = sys.argv[1]
JOIN = sys.argv[2]
WIDTH, HEIGHT = 1500, 1000
CENTRE, RADII = (900.0, 600.0), (650.0, 420.0)
ELLIPSE = affinity.scale(Point(CENTRE).buffer(1.0, resolution=256), RADII[0], RADII[1])
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def make_slide(folder):
    rng = np.random.default_rng(4)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    inside = ((x + 0.5 - CENTRE[0]) / RADII[0]) ** 2 + ((y + 0.5 - CENTRE[1]) / RADII[1]) ** 2 <= 1
    pixels = np.full((HEIGHT, WIDTH, 3), 246, np.int16)
    pixels[inside] = (215, 120, 180)
    pixels += rng.integers(-8, 9, size=pixels.shape, dtype=np.int16)
    png = os.path.join(folder, "slide.png")
    Image.fromarray(np.clip(pixels, 0, 255).astype(np.uint8)).save(png)
    tif = os.path.join(folder, "slide.tif")
    subprocess.run(["vips", "tiffsave", png, tif, "--tile", "--pyramid", "--compression", "none",
                    "--tile-width", "128", "--tile-height", "128"], check=True)
    return png, tif


def make_svs(folder, png):
    """The picture as an Aperio-like slide, which OpenSlide reads (region by region)."""
    levels = []
    for name, factor in [("level0", 1), ("level1", 4)]:
        source = os.path.join(folder, name + ".png")
        subprocess.run(["vips", "shrink", png, source, str(factor), str(factor)], check=True)
        tif = os.path.join(folder, name + ".tif")
        subprocess.run(["vips", "tiffsave", source, tif, "--tile", "--tile-width", "128",
                        "--tile-height", "128", "--compression", "jpeg", "--Q", "95"], check=True)
        levels.append(tif)
    svs = os.path.join(folder, "slide.svs")
    subprocess.run(["tiffcp", *levels, svs], check=True)
    subprocess.run(["tiffset", "-d", "0", "-s", "270",
                    f"Aperio Image Library v12.0.0\n{WIDTH}x{HEIGHT} [0,0 {WIDTH}x{HEIGHT}] "
                    "(128x128) JPEG/RGB Q=95|AppMag = 20|MPP = 0.5", svs], check=True)
    return svs


def check_slide_tiles(folder, svs):
    """The tiles a tissue cut of a slide keeps are those of the whole cut, pixel for pixel,
    though only the kept tiles' columns are read."""
    whole = os.path.join(folder, "whole")
    kept = os.path.join(folder, "kept")
    for out, extra in [(whole, []), (kept, ["--tissue=0.5"])]:
        done = cut(svs, "--tile", "128", "--format", "png", "--out", out, *extra)
        check(done.returncode == 0, f"svs {extra}: {done.stderr}")
        if done.returncode:
            return
    tiles = [f for f in os.listdir(kept) if not f.endswith(".tissue.png")]
    check(0 < len(tiles) < len(os.listdir(whole)), "svs: the tissue cut keeps some tiles only")
    for name in tiles:
        a = np.asarray(Image.open(os.path.join(kept, name)))
        b = np.asarray(Image.open(os.path.join(whole, name)))
        check(a.shape == b.shape and (a == b).all(), f"svs: tile {name} differs")


def png_of(picture, folder):
    return picture if picture.endswith(".png") else os.path.join(folder, "slide.png")


def load(path):
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def cut(*arguments):
    return subprocess.run([CUT, *arguments], capture_output=True, text=True)


def run_case(folder, picture, name, level, scale):
    out = os.path.join(folder, name)
    common = [picture, "--tile", "128", "--format", "png", "--tissue=0.5"]
    if level:
        common += ["--level", str(level)]
    done = cut(*common, "--out", out, "--manifest", out + ".json")
    check(done.returncode == 0, f"{name}: the cut failed: {done.stderr}")
    listed = cut(*common, "--coordinates-only", "--manifest", out + "-coords.json")
    check(listed.returncode == 0, f"{name}: the coordinates failed: {listed.stderr}")
    if done.returncode or listed.returncode:
        return
    tiles = load(out + ".json")["tiles"]
    check(tiles == load(out + "-coords.json")["tiles"],
          f"{name}: the coordinates are not the tiles of the cut")
    written = {f for f in os.listdir(out) if not f.endswith(".tissue.png")}
    worst = 0.0
    for tile in tiles:
        # The tile's window in the picture at its level, in level-0 pixels for the ellipse.
        window = box(tile["x"] * scale, tile["y"] * scale,
                     (tile["x"] + tile["width"] - tile["pad_right"]) * scale,
                     (tile["y"] + tile["height"] - tile["pad_bottom"]) * scale)
        truth = window.intersection(ELLIPSE).area / window.area
        share = tile["foreground"]
        worst = max(worst, abs(share - truth))
        check(tile.get("sparse", False) == (share < 0.5), f"{name}: {tile['file']} sparse flag")
        check((tile["file"] in written) == (share >= 0.5), f"{name}: {tile['file']} written")
    check(worst <= 0.1, f"{name}: a tile's share is {worst:.3f} off the ellipse's")
    check(any(t["foreground"] >= 0.5 for t in tiles)
          and any(t.get("sparse", False) for t in tiles),
          f"{name}: the picture's tiles are not both kept and left out")
    mask = np.asarray(Image.open(os.path.join(out, "slide.tissue.png"))) > 0
    my, mx = mask.shape
    yy, xx = np.mgrid[0:my, 0:mx]
    sx, sy = WIDTH / mx, HEIGHT / my
    truth = (((xx + 0.5) * sx - CENTRE[0]) / RADII[0]) ** 2 + \
        (((yy + 0.5) * sy - CENTRE[1]) / RADII[1]) ** 2 <= 1
    union = np.logical_or(mask, truth).sum()
    check(union > 0 and np.logical_and(mask, truth).sum() / union >= 0.95,
          f"{name}: the tissue mask does not cover the ellipse")

    # The kept tiles are proved against the picture; a changed pixel in one of them is found.
    # (A level's cut is held against its level: not yet, the join reads level 0.)
    if scale != 1:
        return
    verify = subprocess.run([JOIN, out + ".json", "--verify", picture], capture_output=True,
                            text=True)
    check(verify.returncode == 0 and "left out below its least share" in verify.stderr,
          f"{name}: verify of the kept tiles: {verify.returncode} {verify.stderr.strip()}")
    kept = next(t for t in tiles if not t.get("sparse", False))
    changed = os.path.join(folder, name + "-changed.png")
    with Image.open(png_of(picture, folder)) as source:
        pixels = np.array(source.convert("RGB"))
    pixels[kept["y"] * scale + 1, kept["x"] * scale + 1] ^= 0x80
    Image.fromarray(pixels).save(changed)
    verify = subprocess.run([JOIN, out + ".json", "--verify", changed], capture_output=True,
                            text=True)
    check(verify.returncode == 1 and kept["file"] in verify.stderr,
          f"{name}: a changed kept tile: {verify.returncode} {verify.stderr.strip()}")


def main():
    with tempfile.TemporaryDirectory() as folder:
        png, tif = make_slide(folder)
        run_case(folder, png, "png", None, 1)
        run_case(folder, tif, "level1", 1, 2)
        check_slide_tiles(folder, make_svs(folder, png))
        for arguments, message in [
            ([png, "--tissue=1.5", "--out", os.path.join(folder, "x")], "--tissue wants a share"),
            ([png, "--tissue", "--coordinates-only"], "give --manifest"),
            ([png, "--tissue", "--coordinates-only", "--skip-blank", "--manifest",
              os.path.join(folder, "y.json")], "cannot tell blank tiles"),
        ]:
            done = cut(*arguments)
            check(done.returncode == 2 and message in done.stderr,
                  f"{arguments[1:]}: status {done.returncode}, {done.stderr.strip()}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
