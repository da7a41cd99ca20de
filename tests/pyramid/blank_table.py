#!/usr/bin/python3
"""The blank tiles of parketon-cut's pyramids, every layout, against tile sets found apart.

    blank_table.py PARKETON_CUT

For each picture of the table and each layout (dz, google, zoomify, iiif, iiif3; PNG tiles of
64 pixels) the pyramid is cut with --skip-blank[=TOL], and the tiles it writes must be exactly
those of vips dzsave's pyramid of the same picture (all tiles: --skip-blanks -1, as vips
leaves near-white google tiles out by default) that hold a pixel
that is not blank: neither fully transparent nor within TOL of the background (white, or
--background's) in every channel, alpha too. Where vips's own --skip-blanks means the same (opaque pictures: it holds
alpha to the background's 255 too, so it keeps transparent tiles), its tile set must be ours
as well. tiles.json must list exactly the tiles written, and an all-blank picture must give a
pyramid with its metadata, no tile and exit status 0. Exits 0 when every row holds, else 1.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

import numpy
from PIL import Image

LAYOUTS = ("dz", "google", "zoomify", "iiif", "iiif3")
SIZE = (300, 200)


def picture(kind):
    """The table's pictures: blocks on a background, each block meaning one case."""
    if kind == "dark":
        image = Image.new("RGB", SIZE, (0, 0, 0))
        image.paste((3, 0, 0), (0, 0, 70, 50))  # blank from TOL 3 on black
        return image
    if kind in ("opaque", "all-white"):
        image = Image.new("RGB", SIZE, (255, 255, 255))
        if kind == "opaque":
            image.paste((10, 20, 30), (0, 0, 70, 50))  # never blank
            image.paste((250, 252, 255), (150, 100, 300, 200))  # blank from TOL 5
            image.paste((255, 255, 254), (20, 150, 40, 170))  # blank from TOL 1
        return image
    # Transparent pixels of a colour far from the background: blank all the same.
    image = Image.new("RGBA", SIZE, (50, 60, 70, 0))
    if kind == "alpha":
        image.paste((10, 20, 30, 255), (0, 0, 70, 50))
        image.paste((255, 255, 255, 128), (200, 120, 260, 180))  # white, half transparent
        image.paste((255, 255, 255, 253), (100, 150, 120, 170))  # blank from TOL 2
    return image


def blank(path, tolerance, background):
    pixels = numpy.asarray(Image.open(path).convert("RGBA")).astype(int)
    clear = pixels[..., 3] == 0
    near = (numpy.abs(pixels - numpy.array(background)) <= tolerance).all(axis=-1)
    return bool((clear | near).all())


def tiles_of(folder, layout):
    """Tile files under folder (paths relative to it), without metadata and full/ images."""
    found = set()
    for base, _, names in os.walk(folder):
        for name in names:
            rel = os.path.relpath(os.path.join(base, name), folder)
            if not name.endswith(".png") or name == "blank.png" or "/full/" in f"/{rel}":
                continue
            if layout in ("iiif", "iiif3") and rel.split("/")[2] == "full":
                continue  # API 2's second name of a tile
            found.add(rel)
    return found


def name_of(rel, layout):
    """(level, column, row) of a tile path, for the layouts that name them by number."""
    numbers = [int(n) for n in re.findall(r"\d+", rel)]
    if layout == "dz":
        return tuple(numbers[-3:])
    if layout == "google":
        level, row, col = numbers[-3:]
        return level, col, row
    return tuple(numbers[-3:])  # zoomify: TileGroupN/L-C-R


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    cut = argv[0]
    here = os.path.dirname(os.path.abspath(__file__))
    check = os.path.join(here, "..", "iiif", "iiif_check.py")
    rows = [("opaque", 0), ("opaque", 1), ("opaque", 5), ("alpha", 0), ("alpha", 2),
            ("all-white", 0), ("all-transparent", 0), ("dark", 2), ("dark", 3)]
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for kind, tolerance in rows:
            source = os.path.join(work, f"{kind}.png")
            picture(kind).save(source)
            for layout in LAYOUTS:
                row = f"{kind} --skip-blank={tolerance} --layout {layout}"
                at = os.path.join(work, f"{kind}-{tolerance}-{layout}")
                for who in ("vips", "vipsskip", "ours"):
                    os.makedirs(os.path.join(at, who))
                common = ["--layout", layout]
                # The "dark" picture on a black background (--background, vips's too).
                dark = kind == "dark"
                ours_extra = ["--background", "black"] if dark else []
                vips_extra = ["--background", "0"] if dark else []
                background = (0, 0, 0, 255) if dark else (255, 255, 255, 255)
                subprocess.run(["vips", "dzsave", source, os.path.join(at, "vips", "pic"),
                                "--tile-size", "64", "--suffix", ".png", "--skip-blanks", "-1"]
                               + common + vips_extra, check=True)
                done = subprocess.run([cut, source, "--out", os.path.join(at, "ours", "pic"),
                                       "--tile", "64", "--format", "png",
                                       f"--skip-blank={tolerance}", "--quiet"] + common + ours_extra,
                                      capture_output=True, text=True)
                if done.returncode != 0:
                    print(f"FAIL {row}: status {done.returncode}: {done.stderr.strip()}")
                    failed += 1
                    continue
                theirs = tiles_of(os.path.join(at, "vips"), layout)
                expected = {t for t in theirs
                            if not blank(os.path.join(at, "vips", t), tolerance, background)}
                ours = tiles_of(os.path.join(at, "ours"), layout)
                faults = []
                if ours != expected:
                    faults.append(f"tiles written but blank: {sorted(ours - expected)[:4]}, "
                                  f"left out but not blank: {sorted(expected - ours)[:4]}")
                if kind in ("opaque", "all-white", "dark"):
                    subprocess.run(["vips", "dzsave", source,
                                    os.path.join(at, "vipsskip", "pic"), "--tile-size", "64",
                                    "--suffix", ".png", "--skip-blanks", str(tolerance)]
                                   + common + vips_extra,
                                   check=True)
                    skipped = tiles_of(os.path.join(at, "vipsskip"), layout)
                    if skipped != ours:
                        faults.append(f"vips --skip-blanks {tolerance} writes "
                                      f"{sorted(skipped ^ ours)[:4]} and we do not, or back")
                if kind.startswith("all") and ours:
                    faults.append("an all-blank picture gave tiles")
                folder = os.path.join(at, "ours", "pic" + ("_files" if layout == "dz" else ""))
                with open(os.path.join(folder, "tiles.json"), encoding="utf-8") as f:
                    listed = json.load(f)
                if layout in ("iiif", "iiif3"):
                    done = subprocess.run([sys.executable, check, folder], capture_output=True,
                                          text=True)
                    if done.returncode != 0:
                        faults.append(f"iiif_check.py: {done.stdout.strip()}")
                else:
                    present = {(lv["level"], c, r) for lv in listed["levels"]
                               for c, r in lv["present"]}
                    named = {name_of(t, layout) for t in ours}
                    if present != named:
                        faults.append(f"tiles.json lists {sorted(present ^ named)[:4]} wrongly")
                if faults:
                    failed += 1
                    print(f"FAIL {row}:\n  " + "\n  ".join(faults))
        # --resume over a pyramid cut without --skip-blank: the blank tiles it wrote go, so
        # that the files are those of a fresh run and tiles.json tells no lie.
        source = os.path.join(work, "opaque.png")
        for layout in ("dz", "iiif3"):
            fresh = os.path.join(work, f"fresh-{layout}", "pic")
            again = os.path.join(work, f"again-{layout}", "pic")
            base = [cut, source, "--layout", layout, "--tile", "64", "--format", "png", "--quiet"]
            subprocess.run(base + ["--out", fresh, "--skip-blank"], check=True)
            subprocess.run(base + ["--out", again], check=True)
            subprocess.run(base + ["--out", again, "--skip-blank", "--resume"], check=True)
            if (tiles_of(os.path.dirname(fresh), layout) !=
                    tiles_of(os.path.dirname(again), layout)):
                failed += 1
                print(f"FAIL --resume --skip-blank --layout {layout}: blank tiles left behind")
    print(f"{len(rows) * len(LAYOUTS) + 2} rows, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
