#!/usr/bin/python3
"""The usual slicer, written here for the comparison: Pillow decodes the whole picture, shapely's
STRtree finds each tile's candidates, and each is kept by the rule parketon-cut applies (visible
area / whole area >= RATIO and visible > 0, the clipped shape's bounds as its box, coordinates
never rounded). Tiles as JPEG, padded with black past the picture, and one COCO file.

slicer.py PICTURE LABELS.json TILE OVERLAP RATIO OUT_DIR"""
import json
import os
import sys

from PIL import Image
from shapely.geometry import Polygon, box
from shapely.strtree import STRtree

Image.MAX_IMAGE_PIXELS = None
picture, labels, tile, overlap, ratio, out = sys.argv[1:7]
tile, overlap, ratio = int(tile), int(overlap), float(ratio)
os.makedirs(out, exist_ok=True)
image = Image.open(picture)
image.load()
width, height = image.size
coco = json.load(open(labels))
shapes, annotations = [], []
for a in coco["annotations"]:
    ring = a["segmentation"][0]
    p = Polygon(list(zip(ring[0::2], ring[1::2])))
    if p.is_valid and p.area > 0:
        shapes.append(p)
        annotations.append(a)
tree = STRtree(shapes)
index = {id(s): k for k, s in enumerate(shapes)}
step = tile - overlap
columns = 1 + -(-max(0, width - tile) // step)
rows = 1 + -(-max(0, height - tile) // step)
images, out_annotations = [], []
for row in range(rows):
    for col in range(columns):
        x, y = col * step, row * step
        name = f"{col}-{row}.jpg"
        image.crop((x, y, x + tile, y + tile)).save(os.path.join(out, name), quality=75)
        images.append({"id": len(images) + 1, "file_name": name, "width": tile, "height": tile})
        window = box(x, y, min(x + tile, width), min(y + tile, height))
        for found in tree.query(window):
            k = index[id(found)]
            visible = shapes[k].intersection(window)
            if visible.area <= 0 or visible.area / shapes[k].area < ratio:
                continue
            minx, miny, maxx, maxy = visible.bounds
            parts = getattr(visible, "geoms", [visible])
            out_annotations.append({
                "id": len(out_annotations) + 1, "image_id": len(images),
                "category_id": annotations[k]["category_id"],
                "bbox": [minx - x, miny - y, maxx - minx, maxy - miny], "area": visible.area,
                "iscrowd": 0,
                "segmentation": [[c - o for xy in p.exterior.coords[:-1] for c, o in zip(xy, (x, y))]
                                 for p in parts if p.geom_type == "Polygon"]})
os.makedirs(os.path.join(out, "labels"), exist_ok=True)
json.dump({"images": images, "annotations": out_annotations, "categories": coco["categories"]},
          open(os.path.join(out, "labels", "coco.json"), "w"))
