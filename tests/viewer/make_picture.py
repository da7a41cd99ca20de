#!/usr/bin/python3
"""Writes the browser test's picture: smooth gradients under a few sharp shapes and a grid,
so that a viewer drawing the wrong level, the wrong place or the wrong scale differs from the
reference by far more than the encoders and the resampling do. Its size is no power of two,
so every level has ragged edge tiles.

    make_picture.py PATH [alpha]

With "alpha" the picture has an alpha channel, as a map overlay has: a transparent band, a
half transparent square, alpha falling from opaque to transparent across the bottom, and
transparent pixels whose colour is bright (a viewer or a pyramid that lets that colour through
shows it)."""

import sys

from PIL import Image, ImageDraw

WIDTH, HEIGHT = 1500, 1000


def main(path, alpha):
    picture = Image.new("RGB", (WIDTH, HEIGHT))
    pixels = picture.load()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            pixels[x, y] = (x * 255 // WIDTH, y * 255 // HEIGHT, (x + y) * 255 // (WIDTH + HEIGHT))
    draw = ImageDraw.Draw(picture)
    for x in range(0, WIDTH, 75):
        draw.rectangle([x, 0, x + 5, HEIGHT - 1], fill=(240, 240, 240))
    for y in range(0, HEIGHT, 75):
        draw.rectangle([0, y, WIDTH - 1, y + 5], fill=(20, 20, 20))
    draw.ellipse([300, 200, 700, 600], fill=(220, 40, 40))
    draw.rectangle([900, 150, 1300, 400], fill=(30, 60, 200))
    draw.polygon([(800, 900), (1100, 500), (1400, 950)], fill=(250, 210, 0))
    draw.ellipse([100, 700, 350, 950], outline=(0, 0, 0), width=12)
    if alpha:
        mask = Image.new("L", (WIDTH, HEIGHT), 255)
        levels = mask.load()
        for y in range(HEIGHT * 3 // 4, HEIGHT):
            for x in range(WIDTH):
                levels[x, y] = 255 * (HEIGHT - 1 - y) // (HEIGHT // 4)
        shapes = ImageDraw.Draw(mask)
        shapes.rectangle([0, 450, WIDTH - 1, 560], fill=0)
        shapes.rectangle([200, 80, 600, 380], fill=128)
        shapes.rectangle([1000, 600, 1300, 700], fill=0)
        draw.rectangle([1000, 600, 1300, 700], fill=(255, 0, 255))
        picture.putalpha(mask)
    picture.save(path)


if __name__ == "__main__":
    main(sys.argv[1], len(sys.argv) > 2 and sys.argv[2] == "alpha")
