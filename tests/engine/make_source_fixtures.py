#!/usr/bin/python3
"""Makes the small pictures the band source tests read, each with the BGR rows an
independent decoder (Pillow, or libvips where Pillow cannot read the layout) gives for it,
composited and rounded by the documented rules. Writes cases.tsv: file, background, width,
height, expected file."""

import io
import os
import random
import struct
import subprocess
import sys
import zlib

from PIL import Image, ImageCms

OUT = sys.argv[1]
W, H = 37, 29  # odd sizes: no row or tile lines up by chance
rng = random.Random(21)
cases = []
whole_cases = []


def path(name):
    return os.path.join(OUT, name)


def pattern(channels, maximum):
    """Rows of samples: gradients plus noise, with every alpha extreme present."""
    rows = []
    for y in range(H):
        row = []
        for x in range(W):
            for c in range(channels):
                v = ((x * 7 + y * 13 + c * 50) * maximum // 400 + rng.randrange(maximum // 8 + 1))
                row.append(min(v, maximum))
        rows.append(row)
    if channels in (2, 4):  # alpha: fully clear and fully opaque pixels too
        for y in range(H):
            rows[y][channels - 1] = 0
            rows[y][2 * channels - 1] = maximum
    return rows


def over(c, a, b, full, premultiplied=False):
    if premultiplied:
        return min(full, c + (b * (full - a) + full // 2) // full)
    return (c * a + b * (full - a) + full // 2) // full


def round16(v):
    return (v * 255 + 32767) // 65535


def expected_from_rgba(pixels, bg, full=255, premultiplied=False):
    """pixels: list of (r, g, b, a) at depth `full`; gives BGR bytes."""
    out = bytearray()
    bgw = [v * (257 if full == 65535 else 1) for v in bg]
    for r, g, b, a in pixels:
        rgb = [over(c, a, bgw[i], full, premultiplied) for i, c in enumerate((r, g, b))]
        if full == 65535:
            rgb = [round16(v) for v in rgb]
        out += bytes((rgb[2], rgb[1], rgb[0]))
    return bytes(out)


def add(name, bg, pixels_bgr, w=W, h=H, table=None):
    assert len(pixels_bgr) == w * h * 3, name
    with open(path(name + ".bgr"), "wb") as f:
        f.write(pixels_bgr)
    (cases if table is None else table).append((name, "%02x%02x%02x" % bg, w, h, name + ".bgr"))


def add_whole(name, bg, pixels_bgr):
    """A picture that is decoded whole, not band by band: listed in whole.tsv."""
    add(name, bg, pixels_bgr, table=whole_cases)


# CMYK without a profile of its own is read through the standard SWOP profile (Debian's
# libgs-common), by lcms2 through Pillow's ImageCms, relative colorimetric.
STANDARD_CMYK = "/usr/share/color/icc/ghostscript/default_cmyk.icc"


def cmyk_expected(name, bg):
    im = Image.open(path(name))
    im.load()
    assert im.mode == "CMYK", name
    own = im.info.get("icc_profile")
    source = ImageCms.ImageCmsProfile(io.BytesIO(own)) if own else STANDARD_CMYK
    rgb = ImageCms.profileToProfile(im, source, ImageCms.createProfile("sRGB"),
                                    renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC,
                                    outputMode="RGB")
    return expected_from_rgba([p + (255,) for p in rgb.getdata()], bg)


def pillow_expected(name, bg):
    im = Image.open(path(name))
    im.load()
    rgba = im.convert("RGBA")
    return expected_from_rgba(list(rgba.getdata()), bg)


def vips_samples(name, bands):
    """libvips's decode of a 16-bit picture: a list of pixels of `bands` samples."""
    raw = path(name + ".vips.raw")
    subprocess.run(["vips", "rawsave", path(name), raw], check=True)
    data = open(raw, "rb").read()
    os.remove(raw)
    values = struct.unpack("<%dH" % (len(data) // 2), data)
    assert len(values) == W * H * bands, (name, len(values))
    return [values[i:i + bands] for i in range(0, len(values), bands)]


# --- PNG, written here chunk by chunk so that every colour type, depth and tRNS is covered.

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def pack_row(samples, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, n = bytearray(), 0, 0
    for v in samples:
        acc = (acc << depth) | v
        n += depth
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


def write_png(name, colour_type, depth, rows, plte=None, trns=None, interlace=0):
    ihdr = struct.pack(">IIBBBBB", W, H, depth, colour_type, 0, 0, interlace)
    raw = b"".join(b"\x00" + pack_row(r, depth) for r in rows)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    if plte:
        data += chunk(b"PLTE", plte)
    if trns is not None:
        data += chunk(b"tRNS", trns)
    comp = zlib.compress(raw, 9)
    # Several IDAT chunks: the reader must follow the stream across them.
    for i in range(0, len(comp), 200):
        data += chunk(b"IDAT", comp[i:i + 200])
    data += chunk(b"IEND", b"")
    open(path(name), "wb").write(data)


def png_cases():
    bg = (0x20, 0x90, 0xF0)
    for depth in (1, 2, 4, 8, 16):
        m = (1 << depth) - 1
        write_png("grey%d.png" % depth, 0, depth, pattern(1, m))
        name = "grey%d.png" % depth
        if depth == 16:
            px = [(v[0], v[0], v[0], 65535) for v in vips_samples(name, 1)]
            add(name, bg, expected_from_rgba(px, bg, 65535))
        else:
            add(name, bg, pillow_expected(name, bg))
    for depth in (1, 2, 4, 8):
        n = 1 << depth
        plte = bytes(rng.randrange(256) for _ in range(3 * n))
        rows = [[rng.randrange(n) for _ in range(W)] for _ in range(H)]
        write_png("palette%d.png" % depth, 3, depth, rows, plte=plte)
        add("palette%d.png" % depth, bg, pillow_expected("palette%d.png" % depth, bg))
        trns = bytes([0, 128, 255, 7][: min(n, 4)])
        write_png("palette%d-trns.png" % depth, 3, depth, rows, plte=plte, trns=trns)
        add("palette%d-trns.png" % depth, bg, pillow_expected("palette%d-trns.png" % depth, bg))
    rows = pattern(1, 255)
    rows[3][5] = 77
    write_png("grey8-trns.png", 0, 8, rows, trns=struct.pack(">H", 77))
    add("grey8-trns.png", bg, pillow_expected("grey8-trns.png", bg))
    rows = pattern(3, 255)
    rows[0][0:3] = [10, 20, 30]
    write_png("rgb8-trns.png", 2, 8, rows, trns=struct.pack(">HHH", 10, 20, 30))
    add("rgb8-trns.png", bg, pillow_expected("rgb8-trns.png", bg))
    write_png("rgb8.png", 2, 8, pattern(3, 255))
    add("rgb8.png", bg, pillow_expected("rgb8.png", bg))
    write_png("greya8.png", 4, 8, pattern(2, 255))
    add("greya8.png", bg, pillow_expected("greya8.png", bg))
    write_png("rgba8.png", 6, 8, pattern(4, 255))
    add("rgba8.png", bg, pillow_expected("rgba8.png", bg))
    add_copy("rgba8.png", "rgba8-black.png", (0, 0, 0))
    write_png("rgb16.png", 2, 16, pattern(3, 65535))
    px = [(r, g, b, 65535) for r, g, b in vips_samples("rgb16.png", 3)]
    add("rgb16.png", bg, expected_from_rgba(px, bg, 65535))
    write_png("rgba16.png", 6, 16, pattern(4, 65535))
    add("rgba16.png", bg, expected_from_rgba(vips_samples("rgba16.png", 4), bg, 65535))
    write_png("greya16.png", 4, 16, pattern(2, 65535))
    px = [(v, v, v, a) for v, a in vips_samples("greya16.png", 2)]
    add("greya16.png", bg, expected_from_rgba(px, bg, 65535))
    rows = pattern(3, 65535)
    rows[1][0:3] = [1000, 2000, 3000]
    write_png("rgb16-trns.png", 2, 16, rows, trns=struct.pack(">HHH", 1000, 2000, 3000))
    # libvips applies tRNS itself: four samples a pixel.
    add("rgb16-trns.png", bg, expected_from_rgba(vips_samples("rgb16-trns.png", 4), bg, 65535))
    write_png("interlaced.png", 2, 8, pattern(3, 255), interlace=1)
    # Interlaced pictures are decoded whole; their alpha and 16-bit samples are reduced as the
    # streamed ones' (libvips writes the Adam7 passes).
    for source in ("rgba8.png", "rgba16.png", "rgb16.png"):
        subprocess.run(["vips", "pngsave", path(source), path("interlaced-" + source),
                        "--interlace"], check=True)
    add_whole("interlaced-rgba8.png", bg, pillow_expected("interlaced-rgba8.png", bg))
    add_whole("interlaced-rgba16.png", bg,
              expected_from_rgba(vips_samples("interlaced-rgba16.png", 4), bg, 65535))
    px = [(r, g, b, 65535) for r, g, b in vips_samples("interlaced-rgb16.png", 3)]
    add_whole("interlaced-rgb16.png", bg, expected_from_rgba(px, bg, 65535))


def add_copy(source, name, bg):
    data = open(path(source), "rb").read()
    open(path(name), "wb").write(data)
    add(name, bg, pillow_expected(name, bg))


# --- JPEG: Pillow encodes; Pillow's decode (libjpeg-turbo, default settings) is the reference.

def base_image(mode):
    im = Image.new("RGB", (W, H))
    im.putdata([tuple(p) for p in (
        [r[i:i + 3] for i in range(0, len(r), 3)] for r in pattern(3, 255)) for p in p])
    return im.convert(mode)


def jpeg_cases():
    bg = (0, 0, 0)
    for name, mode, options in (
            ("grey.jpg", "L", {}),
            ("ycc420.jpg", "RGB", {"subsampling": 2}),
            ("ycc422.jpg", "RGB", {"subsampling": 1}),
            ("ycc444.jpg", "RGB", {"subsampling": 0}),
            ("restart.jpg", "RGB", {"subsampling": 2}),
            ("cmyk.jpg", "CMYK", {})):
        im = base_image(mode)
        im.save(path(name), "JPEG", quality=90, **options)
        if mode == "CMYK":
            add(name, bg, cmyk_expected(name, bg))
            continue
        ref = Image.open(path(name)).convert("RGB")
        add(name, bg, expected_from_rgba([p + (255,) for p in ref.getdata()], bg))
    # ImageMagick writes CMYK with an Adobe marker too, and so do many scanners' programs.
    subprocess.run(["convert", path("ycc444.jpg"), "-colorspace", "CMYK", "-quality", "92",
                    path("cmyk-im.jpg")], check=True)
    add("cmyk-im.jpg", bg, cmyk_expected("cmyk-im.jpg", bg))
    base_image("RGB").save(path("progressive.jpg"), "JPEG", progressive=True)


# --- TIFF: Pillow and libvips write, libtiff's tiffcp relays out (tiles, planes, BigTIFF).

def tiffcp(source, name, *options):
    subprocess.run(["tiffcp", *options, path(source), path(name)], check=True)


def tiff_cases():
    bg = (0xFF, 0x80, 0x00)
    base_image("RGB").save(path("rgb.tif"), compression=None)
    base_image("RGB").save(path("rgb-lzw.tif"), compression="tiff_lzw")
    base_image("RGB").save(path("rgb-deflate.tif"), compression="tiff_adobe_deflate")
    base_image("L").save(path("grey.tif"), compression="packbits")
    base_image("1").save(path("bilevel-g4.tif"), compression="group4")
    base_image("P").save(path("palette.tif"))
    rgba = Image.new("RGBA", (W, H))
    rgba.putdata([tuple(r[i:i + 4]) for r in pattern(4, 255) for i in range(0, len(r), 4)])
    rgba.save(path("rgba.tif"), compression="tiff_lzw")
    la = Image.new("LA", (W, H))
    la.putdata([tuple(r[i:i + 2]) for r in pattern(2, 255) for i in range(0, len(r), 2)])
    la.save(path("greya.tif"))
    tiffcp("rgb.tif", "rgb-strips3.tif", "-r", "3", "-c", "lzw")
    tiffcp("rgb.tif", "rgb-tiles.tif", "-t", "-w", "16", "-l", "16", "-c", "zip")
    tiffcp("rgb.tif", "rgb-tiles-jpeg.tif", "-t", "-w", "16", "-l", "16", "-c", "jpeg:90")
    tiffcp("rgb.tif", "rgb-strips-jpeg.tif", "-r", "16", "-c", "jpeg:90")
    # Strips of a few rows each, for the strips a band's threads decode side by side.
    tiffcp("rgb.tif", "rgb-strips-none.tif", "-r", "4", "-c", "none")
    tiffcp("rgb.tif", "rgb-strips-deflate.tif", "-r", "4", "-c", "zip")
    tiffcp("rgb.tif", "rgb-planar.tif", "-p", "separate", "-r", "5")
    tiffcp("rgb.tif", "rgb-planar-tiles.tif", "-p", "separate", "-t", "-w", "16", "-l", "16")
    tiffcp("rgba.tif", "rgba-tiles.tif", "-t", "-w", "32", "-l", "16")
    tiffcp("rgb.tif", "rgb-bigtiff.tif", "-8", "-t", "-w", "16", "-l", "32", "-c", "lzw")
    tiffcp("bilevel-g4.tif", "bilevel-tiles.tif", "-t", "-w", "16", "-l", "16", "-c", "none")
    tiffcp("palette.tif", "palette-tiles.tif", "-t", "-w", "16", "-l", "16", "-c", "packbits")
    subprocess.run(["convert", path("grey.tif"), "-define", "quantum:polarity=min-is-white",
                    "-compress", "none", path("grey-miniswhite.tif")], check=True)
    subprocess.run(["convert", path("grey.tif"), "-depth", "4", "-compress", "none",
                    path("grey4.tif")], check=True)
    # A multi-page TIFF: the first picture is the one cut.
    base_image("RGB").save(path("pages.tif"), save_all=True,
                           append_images=[base_image("L").rotate(90, expand=True)])
    for name in ("rgb.tif", "rgb-lzw.tif", "rgb-deflate.tif", "grey.tif", "bilevel-g4.tif",
                 "palette.tif", "rgba.tif", "greya.tif", "rgb-strips3.tif", "rgb-tiles.tif",
                 "rgb-tiles-jpeg.tif", "rgb-strips-jpeg.tif", "rgb-strips-none.tif",
                 "rgb-strips-deflate.tif", "rgb-planar.tif",
                 "rgb-planar-tiles.tif", "rgba-tiles.tif", "rgb-bigtiff.tif", "bilevel-tiles.tif",
                 "palette-tiles.tif", "grey-miniswhite.tif", "grey4.tif", "pages.tif"):
        add(name, bg, pillow_expected(name, bg))
    # 16 bits: libvips writes and reads them (Pillow's TIFF reader drops to 8 bits).
    write_png("src16.png", 2, 16, pattern(3, 65535))
    subprocess.run(["vips", "copy", path("src16.png"), path("rgb16.tif") + "[compression=lzw]"],
                   check=True)
    px = [(r, g, b, 65535) for r, g, b in vips_samples("rgb16.tif", 3)]
    add("rgb16.tif", bg, expected_from_rgba(px, bg, 65535))
    write_png("src16a.png", 6, 16, pattern(4, 65535))
    subprocess.run(["vips", "copy", path("src16a.png"),
                    path("rgba16-tiles.tif") + "[tile,tile-width=16,tile-height=16]"], check=True)
    add("rgba16-tiles.tif", bg, expected_from_rgba(vips_samples("rgba16-tiles.tif", 4), bg, 65535))
    write_png("srcg16.png", 0, 16, pattern(1, 65535))
    subprocess.run(["vips", "copy", path("srcg16.png"), path("grey16.tif")], check=True)
    px = [(v[0], v[0], v[0], 65535) for v in vips_samples("grey16.tif", 1)]
    add("grey16.tif", bg, expected_from_rgba(px, bg, 65535))
    # Premultiplied (associated) alpha, uncompressed: the samples as stored are read straight
    # from its strips (Pillow would undo the premultiplication).
    subprocess.run(["vips", "tiffsave", path("rgba.tif"), path("rgba-premultiplied.tif"),
                    "--premultiply"], check=True)
    stored = Image.open(path("rgba-premultiplied.tif"))
    assert stored.tag_v2[259] == 1 and stored.tag_v2[338] == (1,), stored.tag_v2
    raw = open(path("rgba-premultiplied.tif"), "rb").read()
    samples = b"".join(raw[o:o + n] for o, n in zip(stored.tag_v2[273], stored.tag_v2[279]))
    assert len(samples) == W * H * 4
    pixels = [tuple(samples[i:i + 4]) for i in range(0, len(samples), 4)]
    assert any(0 < p[3] < 255 for p in pixels)
    add("rgba-premultiplied.tif", bg, expected_from_rgba(pixels, bg, premultiplied=True))
    # Directory first, strips after (most writers put it last): a cut file loses strips.
    rgb = base_image("RGB").tobytes()
    rows_per_strip = 4
    strips = [rgb[y * W * 3:min(y + rows_per_strip, H) * W * 3] for y in range(0, H, rows_per_strip)]
    entries = 10
    ifd_size = 2 + 12 * entries + 4
    offsets_at = 8 + ifd_size
    counts_at = offsets_at + 4 * len(strips)
    bits_at = counts_at + 4 * len(strips)
    data_at = bits_at + 6
    offsets, at = [], data_at
    for strip in strips:
        offsets.append(at)
        at += len(strip)
    tags = [(256, 3, 1, W), (257, 3, 1, H), (258, 3, 3, bits_at), (259, 3, 1, 1), (262, 3, 1, 2),
            (273, 4, len(strips), offsets_at), (277, 3, 1, 3), (278, 3, 1, rows_per_strip),
            (279, 4, len(strips), counts_at), (284, 3, 1, 1)]
    ifd = struct.pack("<H", entries)
    for tag, kind, count, value in tags:
        packed = struct.pack("<H", value) + b"\0\0" if kind == 3 and count == 1 else struct.pack("<I", value)
        ifd += struct.pack("<HHI", tag, kind, count) + packed
    ifd += struct.pack("<I", 0)
    data = (b"II*\0" + struct.pack("<I", 8) + ifd + struct.pack("<%dI" % len(strips), *offsets)
            + struct.pack("<%dI" % len(strips), *[len(s) for s in strips])
            + struct.pack("<HHH", 8, 8, 8) + b"".join(strips))
    open(path("ifd-first.tif"), "wb").write(data)
    add("ifd-first.tif", bg, pillow_expected("ifd-first.tif", bg))
    # Not read band by band: floating-point samples.
    subprocess.run(["vips", "cast", path("rgb.tif"), path("float.tif"), "float"], check=True)
    # CMYK, chunky and planar, no profile: through the standard CMYK profile.
    base_image("RGB").convert("CMYK").save(path("cmyk.tif"), compression="tiff_lzw")
    tiffcp("cmyk.tif", "cmyk-planar.tif", "-p", "separate", "-r", "4")
    for name in ("cmyk.tif", "cmyk-planar.tif"):
        add(name, bg, cmyk_expected(name, bg))
    # Grey floats, directory first (Pillow): cut off in the samples of a picture decoded whole.
    Image.linear_gradient("L").resize((W, H)).convert("F").save(path("float-grey.tif"))
    short_table_cases()


def raw_tiff(name, width, height, tags, tables, data):
    """An uncompressed 8-bit RGB TIFF written by hand: `tags` are (tag, value) of one SHORT or
    LONG each, `tables` (tag, list of LONGs) lie after the directory, then BitsPerSample and
    `data`; a table whose values are None is filled with the offsets of `data` split in as
    many equal pieces."""
    entries = len(tags) + len(tables) + 3
    ifd_size = 2 + 12 * entries + 4
    at = 8 + ifd_size
    table_at = {}
    for tag, values in tables:
        table_at[tag] = at
        at += 4 * len(values)
    bits_at = at
    data_at = bits_at + 6
    ifd = []
    for tag, value in tags + [(256, width), (257, height)]:
        ifd.append((tag, 4, 1, struct.pack("<I", value)))
    ifd.append((258, 3, 3, struct.pack("<I", bits_at)))
    blob = b""
    for tag, values in tables:
        values = [data_at + v for v in values] if tag in (273, 324) else values
        packed = struct.pack("<I", table_at[tag]) if len(values) > 1 else struct.pack("<I", values[0])
        ifd.append((tag, 4, len(values), packed))
        blob += struct.pack("<%dI" % len(values), *values)
    ifd.sort()
    out = b"II*\0" + struct.pack("<IH", 8, entries)
    for tag, kind, count, packed in ifd:
        out += struct.pack("<HHI", tag, kind, count) + packed
    out += struct.pack("<I", 0) + blob + struct.pack("<HHH", 8, 8, 8) + data
    open(path(name), "wb").write(out)
    return len(out)


def short_table_cases():
    """64 x 64 RGB pictures whose strip or tile tables list fewer pieces than the picture
    has: 8 strips of 8 rows, or 16 tiles of 16 x 16; and headers that claim huge pictures."""
    rgb = Image.linear_gradient("L").resize((64, 64)).convert("RGB").tobytes()
    common = [(259, 1), (262, 2), (277, 3), (284, 1)]
    strip = 64 * 8 * 3
    offsets = [k * strip for k in range(8)]
    counts = [strip] * 8
    raw_tiff("strips-ok.tif", 64, 64, common + [(278, 8)], [(273, offsets), (279, counts)], rgb)
    raw_tiff("strips-short-offsets.tif", 64, 64, common + [(278, 8)],
             [(273, offsets[:1]), (279, counts)], rgb)
    raw_tiff("strips-short-counts.tif", 64, 64, common + [(278, 8)],
             [(273, offsets), (279, counts[:3])], rgb)
    tile = 16 * 16 * 3
    tiles = b"".join(
        b"".join(rgb[((ty * 16 + y) * 64 + tx * 16) * 3:((ty * 16 + y) * 64 + tx * 16 + 16) * 3]
                 for y in range(16)) for ty in range(4) for tx in range(4))
    tiled = common + [(322, 16), (323, 16)]
    raw_tiff("tiles-ok.tif", 64, 64, tiled, [(324, [k * tile for k in range(16)]),
                                             (325, [tile] * 16)], tiles)
    raw_tiff("tiles-short-offsets.tif", 64, 64, tiled, [(324, [k * tile for k in range(4)]),
                                                        (325, [tile] * 16)], tiles)
    raw_tiff("tiles-short-counts.tif", 64, 64, tiled, [(324, [k * tile for k in range(16)]),
                                                       (325, [tile] * 15)], tiles)
    for name in ("strips-ok.tif", "tiles-ok.tif"):
        add(name, (0xFF, 0x80, 0x00), pillow_expected(name, (0xFF, 0x80, 0x00)), 64, 64)
    # A thousand bytes that claim 20,000,000 x 64 and 4,000,000 x 256 pixels in one strip.
    for name, width, height in (("wide.tif", 20000000, 64), ("wide4m.tif", 4000000, 256),
                                ("wider.tif", 17000000, 1)):
        size = raw_tiff(name, width, height, common + [(278, height)],
                        [(273, [0]), (279, [width * height * 3])], bytes(1000))
        assert size < 1200, size


def big_cases():
    """4000 x 3000 pictures for the memory test: a smooth pattern, so they stay small."""
    im = Image.linear_gradient("L").resize((4000, 3000))
    rgb = Image.merge("RGB", (im, im.transpose(Image.Transpose.ROTATE_180),
                              im.transpose(Image.Transpose.FLIP_LEFT_RIGHT)))
    rgb.save(path("big.png"), compress_level=1)
    rgb.save(path("big.jpg"), quality=80)
    subprocess.run(["vips", "copy", path("big.png"),
                    path("big-tiles.tif") + "[tile,tile-width=256,tile-height=256,compression=deflate]"],
                   check=True)
    # Rows 1000 to 1031 of each, decoded by Pillow: a share that starts far down must skip
    # to exactly these.
    for name in ("big.png", "big.jpg", "big-tiles.tif"):
        crop = Image.open(path(name)).convert("RGB").crop((0, 1000, 4000, 1032))
        r, g, b = crop.split()
        open(path(name + ".rows1000.bgr"), "wb").write(Image.merge("RGB", (b, g, r)).tobytes())


def fidelity_cases():
    """The pictures whose PNG tiles keep 16 bits or alpha, each with its samples as an
    independent decoder gives them: R, G, B, A as 16-bit little-endian numbers a pixel, at
    the picture's depth (8-bit samples as 0-255). Written to fidelity.tsv: file, depth,
    alpha (0 or 1), width, height, samples file."""
    rgba = Image.new("RGBA", (W, H))
    rgba.putdata([tuple(r[i:i + 4]) for r in pattern(4, 255) for i in range(0, len(r), 4)])
    rgba.save(path("alpha.webp"), lossless=True)
    add_whole("alpha.webp", (0x20, 0x90, 0xF0), pillow_expected("alpha.webp", (0x20, 0x90, 0xF0)))
    rows = []

    def pillow(name):
        return list(Image.open(path(name)).convert("RGBA").getdata())

    def vips(name, bands):
        px = vips_samples(name, bands)
        if bands == 1:
            return [(v[0], v[0], v[0], 65535) for v in px]
        if bands == 2:
            return [(v, v, v, a) for v, a in px]
        if bands == 3:
            return [(r, g, b, 65535) for r, g, b in px]
        return px

    for name, depth, alpha, pixels in (
            ("rgb16.png", 16, 0, vips("rgb16.png", 3)),
            ("rgba16.png", 16, 1, vips("rgba16.png", 4)),
            ("greya16.png", 16, 1, vips("greya16.png", 2)),
            ("rgba8.png", 8, 1, pillow("rgba8.png")),
            ("greya8.png", 8, 1, pillow("greya8.png")),
            ("palette4-trns.png", 8, 1, pillow("palette4-trns.png")),
            ("rgb16.tif", 16, 0, vips("rgb16.tif", 3)),
            ("rgba.tif", 8, 1, pillow("rgba.tif")),
            ("rgba16-tiles.tif", 16, 1, vips("rgba16-tiles.tif", 4)),
            ("rgba-premultiplied.tif", 8, 1, pillow("rgba-premultiplied.tif")),
            ("alpha.webp", 8, 1, pillow("alpha.webp"))):
        assert len(pixels) == W * H, name
        if alpha:
            assert any(p[3] == 0 for p in pixels) and any(0 < p[3] < (1 << depth) - 1
                                                          for p in pixels), name
        with open(path(name + ".rgba"), "wb") as f:
            f.write(b"".join(struct.pack("<4H", *p) for p in pixels))
        rows.append((name, depth, alpha, W, H, name + ".rgba"))
    with open(path("fidelity.tsv"), "w") as f:
        for r in rows:
            f.write("\t".join(str(v) for v in r) + "\n")


def grey_cases():
    """The grey pictures, each with its samples as an independent decoder gives them: grey and
    alpha as 16-bit little-endian numbers a pixel, at the picture's depth (8-bit samples as
    0-255, alpha the full value where the picture has none). Written to grey.tsv: file,
    depth, alpha (0 none, 1 straight, 2 premultiplied, as stored), width, height, samples
    file."""
    rows = []

    def pillow(name):
        # RGBA, as Pillow applies tRNS and MinIsWhite: every pixel must be grey.
        pixels = list(Image.open(path(name)).convert("RGBA").getdata())
        assert all(r == g == b for r, g, b, _ in pixels), name
        return [(r, a) for r, _, _, a in pixels]

    def vips(name, bands):
        px = vips_samples(name, bands)
        return [(v[0], v[1] if bands == 2 else 65535) for v in px]

    # Decoded whole: interlaced grey PNG (Qt holds it as grey), a progressive grey JPEG.
    subprocess.run(["vips", "pngsave", path("grey8.png"), path("interlaced-grey8.png"),
                    "--interlace"], check=True)
    subprocess.run(["vips", "pngsave", path("grey16.png"), path("interlaced-grey16.png"),
                    "--interlace"], check=True)
    base_image("L").save(path("progressive-grey.jpg"), "JPEG", quality=90, progressive=True)
    # Premultiplied grey and alpha, written here (one uncompressed strip, ExtraSamples 1):
    # the samples as stored (alpha column 2).
    straight = pattern(2, 255)
    premultiplied = [((v * a + 127) // 255, a) for row in straight
                     for v, a in zip(row[0::2], row[1::2])]
    assert any(0 < a < 255 and v > 0 for v, a in premultiplied)
    data = b"".join(bytes(p) for p in premultiplied)
    entries = [(256, 3, 1, W), (257, 3, 1, H), (258, 3, 2, None), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, None), (277, 3, 1, 2), (278, 3, 1, H), (279, 4, 1, len(data)),
               (338, 3, 1, 1)]
    data_at = 8 + 2 + 12 * len(entries) + 4
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 258:  # two SHORTs lie in the entry itself
            field = struct.pack("<HH", 8, 8)
        elif tag == 273:
            field = struct.pack("<I", data_at)
        elif kind == 3:
            field = struct.pack("<HH", value, 0)
        else:
            field = struct.pack("<I", value)
        ifd += struct.pack("<HHI", tag, kind, count) + field
    ifd += struct.pack("<I", 0)
    open(path("greya-premultiplied.tif"), "wb").write(b"II*\0" + struct.pack("<I", 8) + ifd + data)
    for name, depth, alpha, pixels in (
            ("grey1.png", 8, 0, pillow("grey1.png")),
            ("grey2.png", 8, 0, pillow("grey2.png")),
            ("grey4.png", 8, 0, pillow("grey4.png")),
            ("grey8.png", 8, 0, pillow("grey8.png")),
            ("grey8-trns.png", 8, 1, pillow("grey8-trns.png")),
            ("greya8.png", 8, 1, pillow("greya8.png")),
            ("grey16.png", 16, 0, vips("grey16.png", 1)),
            ("greya16.png", 16, 1, vips("greya16.png", 2)),
            ("grey.tif", 8, 0, pillow("grey.tif")),
            ("grey-miniswhite.tif", 8, 0, pillow("grey-miniswhite.tif")),
            ("grey4.tif", 8, 0, pillow("grey4.tif")),
            ("bilevel-tiles.tif", 8, 0, pillow("bilevel-tiles.tif")),
            ("greya.tif", 8, 1, pillow("greya.tif")),
            ("greya-premultiplied.tif", 8, 2, premultiplied),
            ("grey16.tif", 16, 0, vips("grey16.tif", 1)),
            ("grey.jpg", 8, 0, pillow("grey.jpg")),
            ("interlaced-grey8.png", 8, 0, pillow("interlaced-grey8.png")),
            ("interlaced-grey16.png", 16, 0, vips("interlaced-grey16.png", 1)),
            ("progressive-grey.jpg", 8, 0, pillow("progressive-grey.jpg"))):
        assert len(pixels) == W * H, name
        if alpha:  # a clear pixel at least (tRNS makes no other)
            assert any(a == 0 for _, a in pixels), name
        with open(path(name + ".grey"), "wb") as f:
            f.write(b"".join(struct.pack("<2H", *p) for p in pixels))
        rows.append((name, depth, alpha, W, H, name + ".grey"))
    with open(path("grey.tsv"), "w") as f:
        for r in rows:
            f.write("\t".join(str(v) for v in r) + "\n")


def hostile_cases():
    """Headers that claim huge pictures in a few bytes."""
    ihdr = struct.pack(">IIBBBBB", 65535, 65535, 8, 2, 0, 0, 0)
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 4))
            + chunk(b"IEND", b""))
    open(path("huge.png"), "wb").write(data)
    assert len(data) == 69, len(data)
    # A small baseline JPEG whose frame header is made to say 65500 x 65500, cut after its
    # first bytes of scan data.
    jpeg = bytearray(open(path("ycc420.jpg"), "rb").read())
    sof = jpeg.index(b"\xff\xc0")
    jpeg[sof + 5:sof + 9] = struct.pack(">HH", 65500, 65500)
    sos = jpeg.index(b"\xff\xda")
    open(path("huge.jpg"), "wb").write(bytes(jpeg[:sos + 40]))


os.makedirs(OUT, exist_ok=True)
big_cases()
png_cases()
jpeg_cases()
tiff_cases()
fidelity_cases()
grey_cases()
hostile_cases()
for name, table in (("whole.tsv", whole_cases), ("cases.tsv", cases)):
    with open(path(name), "w") as f:
        for c in table:
            f.write("\t".join(str(v) for v in c) + "\n")
