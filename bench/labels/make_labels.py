#!/usr/bin/python3
"""Writes a seeded COCO file of N polygons (8-vertex stars, 5 to 60 pixels across, some concave)
over a W x H picture named NAME: make_labels.py NAME W H N OUT.json"""
import json
import math
import random
import sys

name, width, height, count, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
rng = random.Random(29)
with open(out, "w") as f:
    f.write('{"images": [{"id": 1, "file_name": "%s", "width": %d, "height": %d}], '
            '"categories": [{"id": 1, "name": "a"}, {"id": 2, "name": "b"}], "annotations": ['
            % (name, width, height))
    for k in range(count):
        cx, cy, r = rng.uniform(0, width), rng.uniform(0, height), rng.uniform(2.5, 30)
        ring = []
        for v in range(8):
            a = 2 * math.pi * v / 8
            q = r * rng.uniform(0.5, 1.0)
            ring += [round(cx + q * math.cos(a), 2), round(cy + q * math.sin(a), 2)]
        f.write(("," if k else "") + json.dumps({"id": k + 1, "image_id": 1, "category_id": 1 + k % 2,
                                                  "segmentation": [ring], "iscrowd": 0}))
    f.write("]}\n")
