#!/usr/bin/python3
"""Cuts IIIF pyramids (API 2 and 3) and runs iiif_check.py on each.

    level0_cuts.py PARKETON_CUT small|huge

small: a 1 x 1 and a 257 x 129 picture of random pixels (the latter also with alpha, and
grey), with the
defaults, small tiles and a low --full-max, --depth one and --depth onepixel, PNG tiles so that
the whole-picture images are compared with Pillow's BOX reduction of the tiles (--pixels).
huge: a 30000 x 26319 picture of one colour (a PNG made row by row, about 10 MB), JPEG tiles,
the defaults. Exits 0 when every pyramid passes, 1 when one does not.
"""

import os
import random
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "iiif_check.py")

OPTION_SETS = [
    [],
    ["--tile", "64", "--full-max", "100"],
    ["--depth", "one"],
    ["--depth", "onepixel", "--tile", "32"],
]


def random_png(path, width, height, mode, seed):
    rng = random.Random(seed)
    data = bytes(rng.randrange(256) for _ in range(width * height * len(mode)))
    Image.frombytes(mode, (width, height), data).save(path)


def run(cut, picture, out, layout, options, size, pixels):
    command = [cut, picture, "--layout", layout, "--out", out, "--quiet"] + options
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        print(f"FAIL {' '.join(command)}: status {done.returncode}: {done.stderr.strip()}")
        return False
    check = [sys.executable, CHECK, out, "--size", size] + (["--pixels"] if pixels else [])
    done = subprocess.run(check, capture_output=True, text=True)
    if done.returncode != 0:
        print(f"FAIL {' '.join(command)}:\n{done.stdout}{done.stderr}")
        return False
    return True


def main(argv):
    if len(argv) != 2 or argv[1] not in ("small", "huge"):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    cut, which = argv
    ok = True
    runs = 0
    with tempfile.TemporaryDirectory() as work:
        if which == "small":
            pictures = []
            for name, width, height, mode in (("one", 1, 1, "RGB"), ("rgb", 257, 129, "RGB"),
                                              ("rgba", 257, 129, "RGBA"),
                                              ("grey", 257, 129, "L")):
                path = os.path.join(work, f"{name}.png")
                random_png(path, width, height, mode, 7)
                pictures.append((path, f"{width}x{height}"))
            for picture, size in pictures:
                for layout in ("iiif", "iiif3"):
                    for k, options in enumerate(OPTION_SETS):
                        out = os.path.join(work, f"{os.path.basename(picture)}-{layout}-{k}/pic")
                        ok &= run(cut, picture, out, layout, options + ["--format", "png"],
                                  size, True)
                        runs += 1
        else:
            picture = os.path.join(work, "huge.png")
            subprocess.run([sys.executable, os.path.join(HERE, "flat_png.py"), picture, "30000",
                            "26319"], check=True)
            for layout in ("iiif", "iiif3"):
                out = os.path.join(work, f"{layout}/pic")
                ok &= run(cut, picture, out, layout, ["--jobs", "3"], "30000x26319", False)
                runs += 1
    print(f"{runs} pyramids, {'all complete' if ok else 'some incomplete'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
