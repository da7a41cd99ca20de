#!/usr/bin/python3
"""Checks a static IIIF level-0 pyramid the way a client sees it.

    iiif_check.py FOLDER [--size WxH] [--pixels]

FOLDER holds info.json (and tiles.json when blank tiles were left out: a tile that it does not
list must then be absent, whatever its name). Its tiles and sizes are expanded into every request a level-0
client may build from them, by the Image API's region and size rules (version 2 or 3, from
the @context):

- every tile of every scale factor s: region x,y,w,h in full-size pixels (tile width times s,
  clipped to the picture), size ceil(w / s) by ceil(h / s), written "w," (2) or "w,h" (3);
  a region that is the whole picture also as "full"; in version 2 an unscaled region as wide
  as the picture (s = 1) also with the size "full", and the whole picture at full size as
  "full/full"; in version 3 the whole picture at full size as "full/max";
- every entry of sizes as full/w, (2) or full/w,h (3);
- full/max (both) and full/full (2): the largest entry of sizes.

Each request must be a file, the picture's size the one the request names; every other file
in FOLDER but info.json and vips-properties.xml is a fault (a file no client can reach). With
--size the picture's width and height must be those; with --pixels each sizes entry must be,
within 1 per sample, Pillow's BOX reduction of the smallest tiled level at least as large,
put together from its tiles (lossless tiles only). Prints one line per fault and exits 1 when
there is any, 0 when none, 2 on bad usage.
"""

import json
import math
import os
import sys

import numpy
from PIL import Image

faults = []


def fault(text):
    faults.append(text)
    if len(faults) <= 20:
        print(text)


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    size = None
    for k, arg in enumerate(argv):
        if arg == "--size":
            size = tuple(int(v) for v in argv[k + 1].split("x"))
            args.remove(argv[k + 1])
    if len(args) != 1:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    folder = args[0]
    with open(os.path.join(folder, "info.json"), encoding="utf-8") as f:
        info = json.load(f)
    context = info.get("@context", "")
    version = 3 if context == "http://iiif.io/api/image/3/context.json" else 2
    if version == 2 and context != "http://iiif.io/api/image/2/context.json":
        fault(f"info.json: unknown @context {context!r}")
        return 1
    width, height = info["width"], info["height"]
    if size and size != (width, height):
        fault(f"info.json: {width} x {height}, the picture is {size[0]} x {size[1]}")
    if version == 2:
        profile = info["profile"]
        if profile[0] != "http://iiif.io/api/image/2/level0.json":
            fault(f"info.json: profile {profile[0]!r} is not level 0")
        limits = profile[1] if len(profile) > 1 else {}
        formats = limits.get("formats", [])
    else:
        if info.get("profile") != "level0" or info.get("type") != "ImageService3":
            fault("info.json: not a level-0 ImageService3")
        limits = info
        formats = []
    if not (info.get("id") if version == 3 else info.get("@id")):
        fault("info.json: no id")
    sizes = sorted((s["width"], s["height"]) for s in info.get("sizes", []))
    if not sizes:
        fault("info.json: no sizes")
        return 1
    largest = sizes[-1]
    max_w, max_h = limits.get("maxWidth"), limits.get("maxHeight")
    if largest != (width, height):
        if (max_w, max_h) != largest:
            fault(f"info.json: the largest size {largest} is below the picture's but maxWidth/"
                  f"maxHeight say {max_w}, {max_h}")
    elif max_w is not None or max_h is not None:
        fault("info.json: maxWidth/maxHeight below a full-size sizes entry")

    # The tiles' format: the one info.json names, else the one the files have.
    ext = formats[0] if formats else None
    files = set()
    for base, _, names in os.walk(folder):
        for name in names:
            rel = os.path.relpath(os.path.join(base, name), folder).replace(os.sep, "/")
            if rel not in ("info.json", "vips-properties.xml", "tiles.json"):
                files.add(rel)
    if ext is None:
        found = {os.path.splitext(f)[1][1:] for f in files}
        ext = found.pop() if len(found) == 1 else "jpg"

    expected = {}  # path -> (width, height)

    # API 2's "w," leaves the height to the server: several sizes of one width (a picture
    # a pixel or two wide) are one request, which any of them answers.
    def want(region, size_text, w, h):
        expected.setdefault(f"{region}/{size_text}/0/default.{ext}", set()).add((w, h))

    def size_name(w, h):
        return f"{w}," if version == 2 else f"{w},{h}"

    # With blank tiles left out, tiles.json says which tiles there are: the others must be
    # absent (a server answers them with a blank tile).
    present = None
    if os.path.exists(os.path.join(folder, "tiles.json")):
        with open(os.path.join(folder, "tiles.json"), encoding="utf-8") as f:
            listed = json.load(f)
        present = {(lv["level"], c, r) for lv in listed["levels"] for c, r in lv["present"]}
    left_out = set()

    for tiles in info.get("tiles", []):
        tw = tiles["width"]
        th = tiles.get("height", tw)
        levels = len(tiles["scaleFactors"])
        for s in tiles["scaleFactors"]:
            level = levels - 1 - round(math.log2(s))
            step_w, step_h = tw * s, th * s
            for y in range(0, height, step_h):
                for x in range(0, width, step_w):
                    rw, rh = min(step_w, width - x), min(step_h, height - y)
                    sw, sh = math.ceil(rw / s), math.ceil(rh / s)
                    if sw > tw or sh > th:
                        fault(f"scale factor {s}: a {sw} x {sh} tile is larger than the tiles")
                    regions = [f"{x},{y},{rw},{rh}"]
                    if (x, y, rw, rh) == (0, 0, width, height):
                        regions.append("full")
                    if present is not None and (level, x // step_w, y // step_h) not in present:
                        left_out.add(f"{x},{y},{rw},{rh}")
                        continue
                    for region in regions:
                        want(region, size_name(sw, sh), sw, sh)
                        if version == 2 and s == 1 and rw == width:
                            want(region, "full", sw, sh)
                        if version == 3 and s == 1 and region == "full":
                            want(region, "max", sw, sh)
    for w, h in sizes:
        if max_w is not None and (w > max_w or h > max_h):
            fault(f"sizes: {w} x {h} is beyond maxWidth/maxHeight")
        want("full", size_name(w, h), w, h)
    want("full", "max", *largest)
    if version == 2:
        want("full", "full", *largest)

    for path, sizes_asked in sorted(expected.items()):
        if path not in files:
            fault(f"missing: {path}")
            continue
        with Image.open(os.path.join(folder, path)) as image:
            if image.size not in sizes_asked:
                w, h = sorted(sizes_asked)[-1]
                fault(f"{path}: {image.size[0]} x {image.size[1]}, not {w} x {h}")
    for path in sorted(files - expected.keys()):
        if path.split("/")[0] in left_out:
            fault(f"tiles.json leaves out {path}, which is there")
        else:
            fault(f"unlisted: {path}")

    if "--pixels" in argv and present is None:
        check_pixels(folder, info, sizes, ext, size_name)
    if faults:
        print(f"{len(faults)} faults in {folder}")
        return 1
    return 0


def plain(image):
    """The image as RGB or RGBA (or L, LA): a PNG encoder may write a palette."""
    if image.mode in ("P", "PA"):
        alpha = image.mode == "PA" or "transparency" in image.info
        return image.convert("RGBA" if alpha else "RGB")
    return image.convert(image.mode) if image.mode in ("RGB", "RGBA", "L", "LA") else image


def keep(source, target):
    """The target indices whose pixels no boundary of a source pixel's centre touches."""
    mask = numpy.ones(target, dtype=bool)
    for x in range(source):
        if (2 * x + 1) * target % (2 * source) == 0:
            k = (2 * x + 1) * target // (2 * source)
            mask[max(0, k - 1):k + 1] = False
    return mask


def check_pixels(folder, info, sizes, ext, size_name):
    width, height = info["width"], info["height"]
    tiles = info["tiles"][0]
    tw = tiles["width"]
    levels = {}
    for s in tiles["scaleFactors"]:
        levels[s] = (math.ceil(width / s), math.ceil(height / s))
    for w, h in sizes:
        s = max((s for s, (lw, lh) in levels.items() if lw >= w and lh >= h), default=None)
        if s is None:
            fault(f"sizes: {w} x {h} is larger than every level")
            continue
        lw, lh = levels[s]
        level = None
        for y in range(0, height, tw * s):
            for x in range(0, width, tw * s):
                rw, rh = min(tw * s, width - x), min(tw * s, height - y)
                path = f"{x},{y},{rw},{rh}/{size_name(math.ceil(rw / s), math.ceil(rh / s))}"
                with Image.open(os.path.join(folder, f"{path}/0/default.{ext}")) as tile:
                    tile = plain(tile)
                    if tile.size != (math.ceil(rw / s), math.ceil(rh / s)):
                        # API 2 gives levels of one width the same tile name (a picture a few
                        # pixels wide, cut down to one pixel): that level is not there whole.
                        level = False
                        break
                    if level is None:
                        level = Image.new(tile.mode, (lw, lh))
                    level.paste(tile, (x // s, y // s))
            if level is False:
                break
        if level is False:
            continue
        reference = level.resize((w, h), Image.BOX)
        with Image.open(os.path.join(folder, f"full/{size_name(w, h)}/0/default.{ext}")) as got:
            got = plain(got)
            if got.mode != reference.mode:
                fault(f"full/{size_name(w, h)}: {got.mode}, the tiles {reference.mode}")
                continue
            ours = numpy.asarray(got).astype(int)
            theirs = numpy.asarray(reference).astype(int)
            tolerance = 1
            if got.mode in ("RGBA", "LA"):
                # Pillow averages premultiplied colours, then divides again: the colours are
                # compared premultiplied, within the rounding of both ways.
                for pixels in (ours, theirs):
                    pixels[..., :-1] = pixels[..., :-1] * pixels[..., -1:] // 255
                tolerance = 3
            diff = numpy.abs(ours - theirs)
            # Where a level pixel's centre falls exactly on the boundary of two image pixels,
            # Pillow's BOX (in floating point) counts it in neither: those two are left out.
            diff = diff[keep(lh, h)][:, keep(lw, w)] if diff.ndim >= 2 else diff
            worst = int(diff.max()) if diff.size else 0
            if worst > tolerance:
                fault(f"full/{size_name(w, h)}: {worst} from Pillow's BOX reduction of "
                      f"the {lw} x {lh} level")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
