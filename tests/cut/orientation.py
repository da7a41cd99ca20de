#!/usr/bin/python3
"""The peer side of the orientation tests: makes one asymmetric picture saved under each Exif
orientation with Pillow, and checks tiles against the picture as Pillow shows it.

  orientation.py make DIR
      Writes oN.png, oN.tif, oN.jpg and oN.webp for N in 1..8, 523 x 301 pixels as shown: the
      pixels stored turned by the inverse of orientation N and the tag set to N, so that all
      32 files show the same picture (displayed.png, no tag). plain6.png: o6's stored pixels
      with no tag. big6.png and big6-progressive.jpg: a 3000 x 2000 picture (as shown) stored
      under orientation 6, the second decoded whole (progressive).
  orientation.py check PICTURE TILES TILE_WIDTH TILE_HEIGHT
      Every tile TILES/<col>-<row>.png of the grid must hold the picture as Pillow shows it
      (ImageOps.exif_transpose) at its place, black in the padding; sizes are the tile's.
  orientation.py notags DIR
      No file under DIR that Pillow opens holds an Exif orientation (or any Exif block).
Prints what differs first and exits 1; exits 0 when all is well."""

import os
import sys

from PIL import Image, ImageOps

# The turn that, applied to the picture as shown, gives what is stored under each orientation
# (the inverse of the turn a viewer applies).
STORED = {
    1: None,
    2: Image.FLIP_LEFT_RIGHT,
    3: Image.ROTATE_180,
    4: Image.FLIP_TOP_BOTTOM,
    5: Image.TRANSPOSE,
    6: Image.ROTATE_90,
    7: Image.TRANSVERSE,
    8: Image.ROTATE_270,
}


def picture(width, height):
    """No two pixels alike along a row or a column, and no symmetry: a wrong turn shows."""
    image = Image.new("RGB", (width, height))
    image.putdata(
        [((x * 7 + y) % 256, (y * 5 + x // 3) % 256, ((x + 3 * y) * 3) % 256)
         for y in range(height) for x in range(width)]
    )
    return image


def exif(orientation):
    block = Image.Exif()
    block[0x0112] = orientation
    return block.tobytes()


def save_all(shown, base, out, formats):
    for n, turn in STORED.items():
        stored = shown if turn is None else shown.transpose(turn)
        for ext in formats:
            options = {"exif": exif(n)}
            if ext == "jpg":
                options.update(quality=95, subsampling=0)
            if ext == "webp":
                options["lossless"] = True
            stored.save(os.path.join(out, f"{base}{n}.{ext}"), **options)


def make(out):
    shown = picture(523, 301)
    shown.save(os.path.join(out, "displayed.png"))
    save_all(shown, "o", out, ("png", "tif", "jpg", "webp"))
    shown.transpose(STORED[6]).save(os.path.join(out, "plain6.png"))
    for n in STORED:
        check = ImageOps.exif_transpose(Image.open(os.path.join(out, f"o{n}.png")))
        assert check.tobytes() == shown.tobytes(), n
    big = picture(3000, 2000).transpose(STORED[6])
    big.save(os.path.join(out, "big6.png"), exif=exif(6), compress_level=1)
    big.save(os.path.join(out, "big6-progressive.jpg"), exif=exif(6), progressive=True)
    return 0


def check(path, tiles, tile_width, tile_height):
    image = Image.open(path)
    if image.format == "TIFF":
        # Pillow's TIFF reader turns the picture by its Orientation tag as it loads it (and
        # keeps the tag, which exif_transpose would then apply once more).
        image.load()
        shown = image.convert("RGB")
    else:
        shown = ImageOps.exif_transpose(image).convert("RGB")
    width, height = shown.size
    for row in range((height + tile_height - 1) // tile_height):
        for col in range((width + tile_width - 1) // tile_width):
            name = os.path.join(tiles, f"{col}-{row}.png")
            if not os.path.exists(name):
                print(f"{name}: missing")
                return 1
            tile = Image.open(name).convert("RGB")
            if tile.size != (tile_width, tile_height):
                print(f"{name}: {tile.size}, not {(tile_width, tile_height)}")
                return 1
            want = Image.new("RGB", (tile_width, tile_height))
            x, y = col * tile_width, row * tile_height
            want.paste(shown.crop((x, y, min(x + tile_width, width), min(y + tile_height, height))))
            if tile.tobytes() != want.tobytes():
                print(f"{name}: differs from the picture as shown at {x}, {y}")
                return 1
    return 0


def notags(folder):
    seen = 0
    for top, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(top, name)
            try:
                image = Image.open(path)
            except OSError:
                continue
            seen += 1
            if 0x0112 in image.getexif() or "exif" in image.info:
                print(f"{path}: holds an Exif block")
                return 1
    if seen == 0:
        print(f"{folder}: no picture found")
        return 1
    return 0


def main(argv):
    if argv[1] == "make":
        return make(argv[2])
    if argv[1] == "check":
        return check(argv[2], argv[3], int(argv[4]), int(argv[5]))
    if argv[1] == "notags":
        return notags(argv[2])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
