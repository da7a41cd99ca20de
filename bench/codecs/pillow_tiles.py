#!/usr/bin/python3
"""The Pillow contender of bench.sh: cuts PICTURE into TILE x TILE tiles named <col>-<row>.EXT
in OUT, column by column, each padded with black where it reaches past the picture (a crop box
past the edge gives black), saved with Pillow's default settings for the format.

    pillow_tiles.py PICTURE OUT TILE EXT
"""
import sys

from PIL import Image


def main():
    picture, out, tile, ext = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    image = Image.open(picture)
    image.load()
    width, height = image.size
    for col in range((width + tile - 1) // tile):
        for row in range((height + tile - 1) // tile):
            x, y = col * tile, row * tile
            image.crop((x, y, x + tile, y + tile)).save(f"{out}/{col}-{row}.{ext}")


if __name__ == "__main__":
    main()
