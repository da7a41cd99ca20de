#!/usr/bin/python3
"""What parketon-cut does with a picture's colour profile, checked against lcms2 through
Pillow's ImageCms (an independent transform) and read back with Pillow.

    colour_tiles.py PARKETON_CUT

The pictures are made here: a pattern of saturated colours (where Adobe RGB and ProPhoto
differ most from sRGB) saved by Pillow as PNG, JPEG, TIFF and WebP with an Adobe RGB profile,
a ProPhoto (ROMM) one, a profile of 70,000 bytes (two APP2 markers in a JPEG), none; a 16-bit PNG, one with
alpha; grey
with a grey profile; CMYK JPEG (Adobe's inverted inks) and TIFF, with the standard profile's
standard profile or their own. Each is cut as a Deep Zoom pyramid (the default: converted to
sRGB; --colour embed and keep) and flat (the default: kept; --colour srgb and embed) into
PNG, JPEG and WebP tiles. For every tile:

- one that carries a profile carries exactly the picture's, and its pixels are the
  picture's own;
- one that carries none holds sRGB pixels (the lcms2 transform of the picture's), unless the
  cut kept the profile: then profile.icc beside the tiles is the picture's, the manifest says
  "keep", and the pixels are the picture's own;
- a picture without a profile is left alone: its pixels, no profile, no colour fields;
- parketon-join --verify (beside parketon-cut) accepts a flat cut's PNG tiles: the picture is
  read converted where the manifest says the cut converted it.

Lossless tiles (PNG, lossless WebP) are within 1 of the expected pixels everywhere; lossy
ones (JPEG, WebP, at quality 95) within a mean of 10, and less than half as far from them as
from the other reading (converted against as stored; for CMYK, the formula without a profile). Each profiled picture's conversion moves
its pixels more than 10 on average, so a missed conversion cannot pass."""

import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np
from PIL import Image, ImageCms

ICC = "/usr/share/color/icc"
ADOBE = open(os.path.join(ICC, "compatibleWithAdobeRGB1998.icc"), "rb").read()
ROMM = open(os.path.join(ICC, "ghostscript/rommrgb.icc"), "rb").read()
GREY = open(os.path.join(ICC, "Gray.icc"), "rb").read()  # linear: far from sRGB
STANDARD_CMYK = os.path.join(ICC, "ghostscript/default_cmyk.icc")
PS_CMYK = open(os.path.join(ICC, "ghostscript/ps_cmyk.icc"), "rb").read()  # not the standard
BIG = ADOBE + bytes(70000)  # lcms2 reads it; a JPEG needs two markers for it
W, H = 150, 100
SRGB = ImageCms.createProfile("sRGB")
RELATIVE = ImageCms.Intent.RELATIVE_COLORIMETRIC


def pattern(mode):
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:H, 0:W]
    base = np.stack([x * 255 // (W - 1), y * 255 // (H - 1), (x + y) * 255 // (W + H - 2)], -1)
    noise = rng.integers(-8, 9, (H, W, 3))
    rgb = np.clip(base + noise, 0, 255).astype(np.uint8)
    rgb[: H // 4, : W // 4] = (20, 240, 60)  # a saturated green, far out of sRGB in Adobe RGB
    if mode == "L":
        return Image.fromarray(rgb[..., 0])
    if mode == "RGB16":
        return Image.fromarray(rgb)
    if mode == "RGBA":  # opaque: the tiles that keep alpha take it, the others need no background
        return Image.fromarray(np.dstack([rgb, np.full((H, W), 255, np.uint8)]), "RGBA")
    if mode == "CMYK":
        k = rng.integers(0, 120, (H, W, 1)).astype(np.uint8)
        return Image.fromarray(np.concatenate([255 - rgb, k], -1), "CMYK")
    return Image.fromarray(rgb)


def profile_of(im_profile):
    return ImageCms.ImageCmsProfile(io.BytesIO(im_profile))


# name, mode, profile (None: none), file extension, save options
SOURCES = [
    ("adobe-png", "RGB", ADOBE, "png", {}),
    ("adobe-jpg", "RGB", ADOBE, "jpg", {"quality": 95}),
    ("big-jpg", "RGB", BIG, "jpg", {"quality": 95}),
    ("adobe-tif", "RGB", ADOBE, "tif", {}),
    ("adobe-webp", "RGB", ADOBE, "webp", {"lossless": True}),
    ("romm-png", "RGB", ROMM, "png", {}),
    ("adobe16-png", "RGB16", ADOBE, "png", {}),
    ("adobe-rgba-png", "RGBA", ADOBE, "png", {}),
    ("grey-png", "L", GREY, "png", {}),
    ("grey-jpg", "L", GREY, "jpg", {"quality": 95}),
    ("plain-png", "RGB", None, "png", {}),
    ("plain-jpg", "RGB", None, "jpg", {"quality": 95}),
    ("plain-tif", "RGB", None, "tif", {}),
    ("plain-webp", "RGB", None, "webp", {"lossless": True}),
    ("cmyk-jpg", "CMYK", None, "jpg", {"quality": 95}),
    ("cmyk-icc-jpg", "CMYK", PS_CMYK, "jpg", {"quality": 95}),
    ("cmyk-tif", "CMYK", None, "tif", {}),
]

# Tile formats and the options that make them; whether they are lossless.
FORMATS = [("png", [], True), ("jpg", ["--quality", "95"], False), ("webp", ["--lossless"], True),
           ("webp", ["--quality", "95"], False)]


def write_png16(path, im, profile):
    """`im`'s samples widened to 16 bits (times 257), with an iCCP chunk: Pillow writes no
    16-bit colour PNG."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))
    samples = np.asarray(im).astype(">u2") * 257
    raw = b"".join(b"\0" + row.tobytes() for row in samples)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 16, 2, 0, 0, 0))
                + chunk(b"iCCP", b"icc\0\0" + zlib.compress(profile))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def make(folder, name, mode, profile, ext, options):
    path = os.path.join(folder, name + "." + ext)
    im = pattern(mode)
    if mode == "RGB16":
        # The 8-bit pattern's readings: 16-bit tiles are compared after Pillow's reduction.
        write_png16(path, im, profile)
        srgb = ImageCms.profileToProfile(im, profile_of(profile), SRGB, renderingIntent=RELATIVE,
                                         outputMode="RGB")
        return path, np.asarray(im).astype(int), np.asarray(srgb).astype(int)
    if profile is not None:
        options = dict(options, icc_profile=profile)
    im.save(path, **options)
    # What the picture's pixels are, as Pillow decodes them (the same libraries).
    stored = Image.open(path)
    stored.load()
    if mode == "CMYK":
        own = stored.info.get("icc_profile")
        source = profile_of(own) if own else STANDARD_CMYK
        # CMYK is never kept; the profile-less formula is what a missed conversion gives.
        as_stored = np.asarray(stored.convert("RGB")).astype(int)
        srgb = ImageCms.profileToProfile(stored, source, SRGB, renderingIntent=RELATIVE,
                                         outputMode="RGB")
    else:
        if stored.mode == "RGBA":
            stored = stored.convert("RGB")  # opaque: its colours
        as_stored = np.asarray(stored.convert("RGB")).astype(int)
        if profile is None:
            srgb = stored.convert("RGB")
        else:
            srgb = ImageCms.profileToProfile(stored, profile_of(profile), SRGB,
                                             renderingIntent=RELATIVE, outputMode="RGB")
    return path, as_stored, np.asarray(srgb).astype(int)


def tiles_of(out, pyramid, ext):
    """The base level's (or the flat cut's) tiles: (path, x, y)."""
    if pyramid:
        files = os.path.join(out, "p_files")
        level = max(int(d) for d in os.listdir(files) if d.isdigit())
        folder = os.path.join(files, str(level))
        for name in sorted(os.listdir(folder)):
            col, row = name.split(".")[0].split("_")
            yield os.path.join(folder, name), int(col) * 64, int(row) * 64
        return
    manifest = json.load(open(os.path.join(out, "m.json")))
    for tile in manifest["tiles"]:
        yield os.path.join(out, tile["file"]), tile["x"], tile["y"]


def check(case, problems, what, ok):
    if not ok:
        problems.append("%s: %s" % (case, what))


def run_case(cut, folder, source, fmt, pyramid, colour, problems):
    name, mode, profile, ext, _ = source[:5]
    path, as_stored, srgb = source[5:]
    tile_ext, tile_options, lossless = fmt
    case = "%s -> %s%s %s %s" % (name, tile_ext, "(lossless)" if lossless and tile_ext == "webp"
                                 else "", "pyramid" if pyramid else "flat", colour or "default")
    out = os.path.join(folder, "out-%d" % len(os.listdir(folder)))
    args = [cut, path, "--format", tile_ext] + tile_options
    if pyramid:
        args += ["--layout", "dz", "--tile", "64", "--overlap", "0", "--out", out + "/p"]
    else:
        args += ["--tile", "64", "--out", out, "--manifest", out + "/m.json"]
    if colour:
        args += ["--colour", colour]
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        problems.append("%s: the cut failed: %s" % (case, done.stderr.strip()))
        return
    effective = colour or ("srgb" if pyramid else "keep")
    kept_file = os.path.join(out, "p_files" if pyramid else "", "profile.icc")
    has_profile = profile is not None and mode != "CMYK"
    if not pyramid:
        manifest = json.load(open(os.path.join(out, "m.json")))
        if mode == "CMYK":
            check(case, problems, "manifest colour fields %r" % manifest.get("colour"),
                  manifest.get("colour") == "srgb" and manifest.get("colour_space") == "cmyk")
        elif has_profile:
            check(case, problems, "manifest says %r" % manifest.get("colour"),
                  manifest.get("colour") == effective
                  and manifest.get("profile_file") == ("profile.icc" if effective == "keep"
                                                       else None))
        else:
            check(case, problems, "colour fields for an sRGB picture", "colour" not in manifest)
    kept = os.path.exists(kept_file)
    check(case, problems, "profile.icc written: %s" % kept, kept == (has_profile and effective ==
                                                                      "keep"))
    if kept:
        check(case, problems, "profile.icc is not the picture's",
              open(kept_file, "rb").read() == profile)
    if as_stored is not None and np.abs(as_stored - srgb).mean() <= 10 and has_profile:
        problems.append("%s: the fixture's conversion changes too little to be seen" % case)
    # The tiles put together, each with the pixels its reading calls for.
    assembled = np.zeros((H, W, 3), int)
    wanted = np.zeros((H, W, 3), int)
    others = np.zeros((H, W, 3), int)
    any_other = True
    count = 0
    for tile, x, y in tiles_of(out, pyramid, tile_ext if tile_ext != "jpg" or not pyramid
                               else "jpeg"):
        im = Image.open(tile)
        icc = im.info.get("icc_profile")
        pixels = np.asarray(im.convert("RGB")).astype(int)
        h = min(pixels.shape[0], H - y)
        w = min(pixels.shape[1], W - x)
        if icc:
            check(case, problems, "%s carries a profile that is not the picture's" % tile,
                  icc == profile and has_profile and effective == "embed")
            want, other = as_stored, srgb
        elif has_profile and effective in ("keep", "embed"):
            check(case, problems, "%s: no profile in the tile, none beside it" % tile,
                  effective == "keep" and kept)
            want, other = as_stored, srgb
        else:
            want, other = srgb, as_stored if has_profile or mode == "CMYK" else None
        assembled[y:y + h, x:x + w] = pixels[:h, :w]
        wanted[y:y + h, x:x + w] = want[y:y + h, x:x + w]
        if other is None:
            any_other = False
        else:
            others[y:y + h, x:x + w] = other[y:y + h, x:x + w]
        count += 1
    difference = np.abs(assembled - wanted)
    if lossless:
        # 16-bit tiles: within 1 of 257ths, and Pillow's reduction to 8 bits truncates.
        ok = difference.max() <= (2 if mode == "RGB16" and tile_ext == "png" else 1)
    else:
        ok = difference.mean() <= 10 and (
            not any_other or difference.mean() * 2 < np.abs(assembled - others).mean())
    check(case, problems, "pixels off by %d (mean %.2f)" % (difference.max(), difference.mean()),
          ok)
    check(case, problems, "no tiles", count > 0)
    if not pyramid and tile_ext == "png":
        # parketon-join checks the tiles against the picture read as the cut read it.
        join = os.path.join(os.path.dirname(cut), "parketon-join")
        done = subprocess.run([join, os.path.join(out, "m.json"), "--verify", path],
                              capture_output=True, text=True)
        check(case, problems, "parketon-join --verify: %s" % done.stderr.strip(),
              done.returncode == 0)


def refusals(cut, folder, problems):
    """What cannot be done is refused in one line naming the file: embed into BMP (bad usage),
    a damaged profile to convert (a failure; kept as it is when kept), two pictures' different
    profiles kept in one folder (bad usage)."""
    picture = os.path.join(folder, "damaged.png")
    pattern("RGB").save(picture, icc_profile=b"not a colour profile at all" * 10)
    rows = [
        (["--format", "bmp", "--colour", "embed"], 2,
         "--colour embed: BMP tiles cannot hold a colour profile"),
        (["--layout", "dz", "--format", "png"], 1,
         'Cannot read picture "%s": its colour profile is damaged' % picture),
        (["--format", "png", "--colour", "srgb"], 1,
         'Cannot read picture "%s": its colour profile is damaged' % picture),
        (["--format", "png"], 0, ""),
        (["--format", "png", "--colour", "grey"], 2,
         '--colour is srgb, embed or keep, not "grey"'),
    ]
    # Two pictures with different profiles kept in one folder: one profile.icc cannot say both.
    other = os.path.join(folder, "romm.png")
    pattern("RGB").save(other, icc_profile=ROMM)
    adobe = os.path.join(folder, "adobe-png.png")
    rows.append((["--name", "{stem}-{col}-{row}.png", other], 2,
                 '--colour keep: "%s" and "%s" carry different colour profiles' % (adobe, other)))
    for k, (args, status, message) in enumerate(rows):
        out = os.path.join(folder, "refused-%d" % k)
        first = adobe if other in args else picture
        done = subprocess.run([cut, first, "--out", out + ("/p" if "--layout" in args else "")]
                              + args, capture_output=True, text=True)
        case = "refusal %s" % " ".join(args)
        check(case, problems, "status %d, not %d: %s" % (done.returncode, status,
                                                         done.stderr.strip()),
              done.returncode == status and message in done.stderr.splitlines()[0:1][0]
              if done.stderr else status == 0)
        if status != 0:
            check(case, problems, "tiles left behind", not any(
                f.endswith((".png", ".bmp")) for _, _, files in os.walk(out) for f in files))
        for problem in problems:
            if problem.startswith(case):
                print("FAIL " + problem)
    return len(rows)


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: colour_tiles.py PARKETON_CUT")
    cut = os.path.abspath(sys.argv[1])
    problems = []
    cases = 0
    with tempfile.TemporaryDirectory(prefix="parketon-colour-") as top:
        sources = [s + make(top, *s) for s in SOURCES]
        for source in sources:
            for fmt in FORMATS:
                for pyramid, colour in ((True, None), (True, "embed"), (True, "keep"),
                                        (False, None), (False, "srgb"), (False, "embed")):
                    before = len(problems)
                    run_case(cut, top, source, fmt, pyramid, colour, problems)
                    cases += 1
                    for problem in problems[before:]:
                        print("FAIL " + problem)
        cases += refusals(cut, top, problems)
    failed = len({p.split(":")[0] for p in problems})
    print("%d passed, %d failed" % (cases - failed, failed))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
