#!/usr/bin/python3
"""Makes tests/colour/fixtures/: small pictures with an Adobe RGB profile (PNG, JPEG, TIFF,
WebP) and a CMYK JPEG without one, for the open count (tests/regression/open_count.py).

    make_fixtures.py FOLDER"""

import os
import sys

import numpy as np
from PIL import Image

ADOBE = open("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", "rb").read()


def main(folder):
    os.makedirs(folder, exist_ok=True)
    im = Image.fromarray(np.random.default_rng(5).integers(0, 256, (40, 60, 3), dtype=np.uint8))
    im.save(os.path.join(folder, "adobe.png"), icc_profile=ADOBE)
    im.save(os.path.join(folder, "adobe.jpg"), icc_profile=ADOBE)
    im.save(os.path.join(folder, "adobe.tif"), icc_profile=ADOBE, compression="tiff_lzw")
    im.save(os.path.join(folder, "adobe.webp"), icc_profile=ADOBE, lossless=True)
    im.convert("CMYK").save(os.path.join(folder, "cmyk.jpg"))


if __name__ == "__main__":
    main(sys.argv[1])
