#!/usr/bin/env python3
"""Makes the benchmark's slide: a 78000 x 30462 Aperio-like pyramidal TIFF, about 40 % of it
tissue-like (pink and purple, textured) on white, in 256 x 256 JPEG tiles, levels down to a
tile, the vendor's description (AppMag = 40, MPP = 0.25) so that OpenSlide reads it as Aperio.

  make_slide.py OUT.svs

A 7800 x 5077 block is drawn here (blobs of a smooth random field over its 60th percentile,
noise inside at two scales) and vips replicates it 10 x 6 into the pyramid, so no picture of
the full size is ever held. Needs vips, tiffset (libtiff-tools), numpy; about 2 minutes.
"""
import os
import subprocess
import sys

import numpy as np

out = sys.argv[1]
bw, bh = 7800, 5077
rng = np.random.default_rng(78000)

# Tissue: a smooth random field (coarse noise, bilinearly enlarged) over its 60th percentile.
coarse = rng.random((bh // 100 + 2, bw // 100 + 2))
ys = np.linspace(0, coarse.shape[0] - 1.001, bh)
xs = np.linspace(0, coarse.shape[1] - 1.001, bw)
y0, x0 = ys.astype(int), xs.astype(int)
fy, fx = (ys - y0)[:, None], (xs - x0)[None, :]
field = (coarse[y0][:, x0] * (1 - fy) * (1 - fx) + coarse[y0 + 1][:, x0] * fy * (1 - fx)
         + coarse[y0][:, x0 + 1] * (1 - fy) * fx + coarse[y0 + 1][:, x0 + 1] * fy * fx)
tissue = field > np.percentile(field, 60)
print(f"tissue: {tissue.mean() * 100:.1f} %")

block = np.full((bh, bw, 3), 244, np.int16)
# Texture at two scales: cells of 4 pixels and grain of one.
cells = rng.normal(0, 28, (bh // 4 + 1, bw // 4 + 1, 3)).repeat(4, 0).repeat(4, 1)[:bh, :bw]
grain = rng.normal(0, 8, (bh, bw, 3))
stain = np.array([196, 112, 178], np.int16)
block[tissue] = (stain + cells[tissue] + grain[tissue]).astype(np.int16)
block[~tissue] += rng.normal(0, 2, (int((~tissue).sum()), 3)).astype(np.int16)
block = np.clip(block, 0, 255).astype(np.uint8)

ppm = out + ".block.ppm"
tif = out + ".part.tif"  # vips tells the format by the name, and knows no .svs
with open(ppm, "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (bw, bh))
    f.write(block.tobytes())
del block, cells, grain
try:
    subprocess.run(["vips", "replicate", ppm,
                    tif + "[tile,pyramid,compression=jpeg,Q=75,tile-width=256,tile-height=256,"
                    "bigtiff]", "10", "6"], check=True)
finally:
    os.remove(ppm)
subprocess.run(["tiffset", "-d", "0", "-s", "270",
                "Aperio Image Library v12.0.0\n78000x30462 [0,0 78000x30462] (256x256) "
                "JPEG/RGB Q=75|AppMag = 40|MPP = 0.25", tif], check=True)
os.rename(tif, out)
