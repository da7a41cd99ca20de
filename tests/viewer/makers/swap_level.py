#!/usr/bin/python3
"""Replaces one level of a pyramid by the same level of another pyramid of the same size.

    swap_level.py BASE OTHER LAYOUT DIVISOR

BASE and OTHER name pyramids as the makers write them (LAYOUT dz, google, zoomify, iiif or
iiif3); DIVISOR picks the level: 1 the full size, 2 the half size, and so on. Fails when the
level holds no file, so that a broken pyramid is never silently a whole one."""

import os
import re
import shutil
import sys


def level_folders(base, other, divisor):
    """dz and google: one folder per level, numbered up to the full size."""
    levels = [int(name) for name in os.listdir(base) if name.isdigit()]
    level = max(levels) - (divisor.bit_length() - 1)
    return [(os.path.join(base, str(level)), os.path.join(other, str(level)))]


def zoomify_files(base, other, divisor):
    """TileGroupN/LEVEL-COL-ROW.EXT; the two pyramids group their tiles alike."""
    tiles = []
    for group in os.listdir(other):
        if group.startswith("TileGroup"):
            tiles += [os.path.join(group, name) for name in os.listdir(os.path.join(other, group))]
    levels = {int(os.path.basename(tile).split("-")[0]) for tile in tiles}
    level = max(levels) - (divisor.bit_length() - 1)
    return [(os.path.join(base, tile), os.path.join(other, tile)) for tile in tiles
            if int(os.path.basename(tile).split("-")[0]) == level]


def iiif_sizes(base, other, divisor):
    """REGION/SIZE/0/default.EXT: a tile belongs to the smallest scale s at which its region,
    divided by s and rounded up, gives the size's width."""
    pairs = []
    for region in os.listdir(other):
        match = re.fullmatch(r"\d+,\d+,(\d+),\d+", region)
        if not match:
            continue
        width = int(match.group(1))
        for size in os.listdir(os.path.join(other, region)):
            scaled = int(size.split(",")[0])
            scale = 1
            while -(-width // scale) != scaled:
                scale *= 2
            if scale == divisor:
                pairs.append((os.path.join(base, region, size), os.path.join(other, region, size)))
    return pairs


def main(base, other, layout, divisor):
    if layout == "dz":
        pairs = level_folders(base + "_files", other + "_files", divisor)
    elif layout == "google":
        pairs = level_folders(base, other, divisor)
    elif layout == "zoomify":
        pairs = zoomify_files(base, other, divisor)
    elif layout in ("iiif", "iiif3"):
        pairs = iiif_sizes(base, other, divisor)
    else:
        print(f"swap_level.py: unknown layout '{layout}'", file=sys.stderr)
        return 2
    if not pairs:
        print(f"swap_level.py: no level of divisor {divisor} in {other}", file=sys.stderr)
        return 1
    for mine, theirs in pairs:
        if os.path.isdir(theirs):
            shutil.rmtree(mine)
            shutil.copytree(theirs, mine)
        else:
            shutil.copyfile(theirs, mine)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])))
