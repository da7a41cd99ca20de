#!/usr/bin/python3
"""Compares the browser test's screenshots of each set of pyramids with those of vips
dzsave's pyramids, shown by the same viewer at the same place and scale.

    compare.py PICTURE SHOTS [--faulty SET ...]

SHOTS holds SET/NAME.png per view and views.json (drive.mjs). The set "vips" is the reference;
first each of its views is checked against PICTURE itself, laid over the colour the viewer
shows behind it and resampled to the screen, loosely (REFERENCE_MEAN, and REFERENCE_MEAN_SMALL
below half size), so that a viewer showing nothing or the wrong place cannot pass as the
reference. Every other set is compared
with "vips", view by view; a view matches when
  - the mean absolute difference of each channel is at most MEAN, and
  - no WINDOW x WINDOW block of screen pixels differs by more than LOCAL on average (the
    largest difference of the three channels at each pixel), so that a fault in a few tiles,
    or along the edges of the shapes, cannot hide in the mean of the whole screen;
  - or, for an OpenSeadragon view of a IIIF pyramid below half size (drawn from a level that
    the pyramid lists and vips's does not), its mean difference from PICTURE is at most that
    of vips's view, plus 0.5 (and at most REFERENCE_MEAN_SMALL).
A set named after --faulty is a pyramid broken on purpose: in every viewer and layout at least
one of its views must fail, or the comparison could not tell that fault. Exits 1 when a set
that should match does not, or a faulty set passes in some viewer."""

import json
import os
import sys

from PIL import Image, ImageChops, ImageStat

# vips's pyramid against the picture: resampling, JPEG, the viewers' filters. Below half size
# OpenSeadragon may draw a finer level scaled down on its canvas, unfiltered, or (zoomify) a
# level it sizes rounding down where vips rounds up.
REFERENCE_MEAN = 8.0
REFERENCE_MEAN_SMALL = 24.0
# parketon-cut's pyramids against vips's: 0 for PNG tiles, and for JPEG at most 0.67 mean and
# 9.2 in a block (the two encoders' rounding). Broken on purpose they differ by 3.8 mean and
# 46 in a block at the least.
MEAN = 1.0
WINDOW = 8
LOCAL = 14.0


def measure(shot, reference):
    """The largest per-channel mean difference and the largest block mean difference."""
    difference = ImageChops.difference(shot, reference)
    mean = max(ImageStat.Stat(difference).mean)
    red, green, blue = difference.split()
    largest = ImageChops.lighter(red, ImageChops.lighter(green, blue))
    local = largest.convert("F").reduce(WINDOW).getextrema()[1]
    return mean, local


def against_picture(picture, view, shot):
    """Mean difference between the part of the screen that shows the picture and the picture
    there, laid over the viewer's background."""
    scale = view["scale"]
    left = max(0.0, -view["x"]) * scale
    top = max(0.0, -view["y"]) * scale
    right = min(shot.width, (picture.width - view["x"]) * scale)
    bottom = min(shot.height, (picture.height - view["y"]) * scale)
    screen = (int(left + 0.999), int(top + 0.999), int(right), int(bottom))
    box = (view["x"] + screen[0] / scale, view["y"] + screen[1] / scale,
           view["x"] + screen[2] / scale, view["y"] + screen[3] / scale)
    colour = tuple(view["background"]) + (255,)
    shown = Image.alpha_composite(Image.new("RGBA", picture.size, colour), picture).convert("RGB")
    expected = shown.resize((screen[2] - screen[0], screen[3] - screen[1]), Image.BILINEAR,
                            box=box)
    return max(ImageStat.Stat(ImageChops.difference(shot.crop(screen), expected)).mean)


def main(picture_path, shots, faulty):
    picture = Image.open(picture_path).convert("RGBA")
    with open(os.path.join(shots, "views.json")) as file:
        views = json.load(file)
    reference = {view["name"]: view for view in views if view["set"] == "vips"}
    if not reference:
        print("no views of vips's pyramids to compare with")
        return 1
    load = lambda view: Image.open(
        os.path.join(shots, view["set"], view["name"] + ".png")).convert("RGB")

    failed = False
    for name, view in reference.items():
        mean = against_picture(picture, view, load(view))
        bound = REFERENCE_MEAN if view["scale"] >= 0.5 else REFERENCE_MEAN_SMALL
        ok = mean <= bound
        print(f"vips     {name:26} against the picture: mean {mean:5.2f}  {'ok' if ok else 'FAIL'}")
        failed |= not ok

    caught = {}  # (set, viewer and layout) -> a view failed
    for view in views:
        if view["set"] == "vips":
            continue
        other = reference.get(view["name"])
        if other is None or any(abs(view[k] - other[k]) > 0.01 for k in ("x", "y", "width", "height")):
            print(f"{view['set']:8} {view['name']:26} shows another part than vips's: FAIL")
            failed = True
            continue
        mean, local = measure(load(view), load(other))
        ok = mean <= MEAN and local <= LOCAL
        closer = ""
        if not ok and view["name"].startswith("osd-iiif") and view["scale"] < 0.5:
            # A IIIF pyramid that lists its smallest level (vips's leaves it out): OpenSeadragon
            # draws its smallest views from that level, and vips's from the one above, scaled
            # down on its canvas. Such a view must be at least as close to the picture.
            ours_mean = against_picture(picture, view, load(view))
            vips_mean = against_picture(picture, other, load(other))
            ok = ours_mean <= min(REFERENCE_MEAN_SMALL, vips_mean + 0.5)
            closer = (f"  against the picture {ours_mean:5.2f}, vips's {vips_mean:5.2f}")
        combo = (view["set"], view["name"].rsplit("-", 1)[0])
        caught[combo] = caught.get(combo, False) or not ok
        print(f"{view['set']:8} {view['name']:26} mean {mean:6.2f}  {WINDOW}x{WINDOW} blocks "
              f"{local:6.2f}{closer}  {'ok' if ok else 'differs'}")
        if view["set"] not in faulty:
            failed |= not ok

    for (set_name, combo), seen in sorted(caught.items()):
        if set_name in faulty and not seen:
            print(f"{set_name} {combo}: the broken pyramid passes: the comparison cannot tell")
            failed = True
    for set_name in faulty:
        if not any(s == set_name for s, _ in caught):
            print(f"{set_name}: no views")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    args = sys.argv[1:]
    if len(args) < 2 or (len(args) > 2 and args[2] != "--faulty"):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(args[0], args[1], set(args[3:])))
