#!/usr/bin/python3
"""Compares each screenshot of the browser test with the picture scaled the same way.

    compare.py PICTURE SHOTS [TOLERANCE]

SHOTS holds NAME.png per view and views.json, the part of the picture each view shows and the
colour behind it. The reference is that part of the picture, laid over that colour when it has
alpha, resampled to the screenshot's size. A view passes
when the mean absolute difference of every channel is at most TOLERANCE (default 8). As a
guard against a comparison too lax to catch anything, the same screenshot set against the
reference moved by a few screen pixels must differ by more than the tolerance. Exits 1 on any
failure."""

import json
import os
import sys

from PIL import Image, ImageChops, ImageStat

SHIFT = 6  # screen pixels across and down; a view drawn that far off must fail


def mean_difference(a, b):
    return ImageStat.Stat(ImageChops.difference(a, b)).mean


def reference(picture, view, size):
    box = (view["x"], view["y"], view["x"] + view["width"], view["y"] + view["height"])
    if box[0] < 0 or box[1] < 0 or box[2] > picture.width + 0.01 or box[3] > picture.height + 0.01:
        raise ValueError(f"view {view['name']} reaches outside the picture: {box}")
    box = (box[0], box[1], min(box[2], picture.width), min(box[3], picture.height))
    return picture.resize(size, Image.BILINEAR, box=box)


def main(picture_path, shots, tolerance):
    picture = Image.open(picture_path).convert("RGBA")
    with open(os.path.join(shots, "views.json")) as file:
        views = json.load(file)
    if not views:
        print("no views to compare")
        return 1
    failed = False
    for view in views:
        shot = Image.open(os.path.join(shots, view["name"] + ".png")).convert("RGB")
        colour = tuple(view.get("background", (0, 0, 0))) + (255,)
        shown = Image.alpha_composite(Image.new("RGBA", picture.size, colour), picture)
        expected = reference(shown.convert("RGB"), view, shot.size)
        diff = mean_difference(shot, expected)
        width, height = shot.size
        shifted = mean_difference(shot.crop((SHIFT, SHIFT, width, height)),
                                  expected.crop((0, 0, width - SHIFT, height - SHIFT)))
        ok = max(diff) <= tolerance
        telling = max(shifted) > tolerance
        print(f"{view['name']:12} mean abs diff R {diff[0]:5.2f} G {diff[1]:5.2f} B {diff[2]:5.2f}"
              f"  (moved {SHIFT} px: {max(shifted):5.2f})  {'ok' if ok and telling else 'FAIL'}")
        if ok and not telling:
            print(f"  a view {SHIFT} px off would pass too: the comparison cannot tell")
        failed |= not (ok and telling)
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 8.0))
