#!/usr/bin/python3
"""parketon-cut --labels against an oracle written with shapely, tile by tile.

A seeded random picture and COCO file (boxes, simple and concave polygons, polygons with holes,
shapes past the picture's edges, a few invalid ones) are cut into padded, overlapping tiles;
for every tile the oracle intersects each valid annotation with the tile's picture pixels and
applies the same rule (visible / whole >= ratio and visible > 0, crowd below), then compares
what parketon-cut wrote as COCO and as YOLO, which tiles --empty-tiles FRACTION keeps (SHA-256
of the tile's key, by hashlib), and the labels an archive holds.

Usage: shapely_oracle.py PARKETON_CUT
"""
import hashlib
import json
import math
import os
import random
import subprocess
import sys
import tarfile
import tempfile

from PIL import Image
from shapely.affinity import translate
from shapely.geometry import Polygon, box

W, H, TILE, OVERLAP, RATIO = 1000, 500, 128, 26, 0.3


def star(rng, cx, cy, radius, points):
    """A simple polygon, concave most of the time: vertices at sorted angles, random radii."""
    angles = sorted(rng.uniform(0, 2 * math.pi) for _ in range(points))
    return [(cx + r * math.cos(a), cy + r * math.sin(a))
            for a, r in ((a, rng.uniform(0.3, 1.0) * radius) for a in angles)]


def make_fixture(rng):
    annotations = []
    for k in range(1, 401):
        # The right part of the picture is left empty, for the empty-tile policy.
        cx, cy = rng.uniform(-30, W * 0.6), rng.uniform(-30, H + 30)
        kind = rng.random()
        a = {"id": k, "image_id": 9, "category_id": rng.choice([1, 2])}
        if kind < 0.3:
            w, h = rng.uniform(1, 120), rng.uniform(1, 120)
            a["bbox"] = [cx - w / 2, cy - h / 2, w, h]
        elif kind < 0.8:
            a["segmentation"] = [[c for p in star(rng, cx, cy, rng.uniform(3, 150),
                                                  rng.randint(3, 14)) for c in p]]
        elif kind < 0.95:
            r = rng.uniform(10, 100)
            outer = [cx - r, cy - r, cx + r, cy - r, cx + r, cy + r, cx - r, cy + r]
            q = r * rng.uniform(0.2, 0.8)
            hole = [cx - q, cy - q, cx + q, cy - q, cx + q, cy + q, cx - q, cy + q]
            a["segmentation"] = [outer, hole]
        else:
            d = rng.uniform(5, 40)  # a bow tie
            a["segmentation"] = [[cx, cy, cx + d, cy + d, cx + d, cy, cx, cy + d]]
        annotations.append(a)
    return {"images": [{"id": 9, "file_name": "scene.png", "width": W, "height": H}],
            "categories": [{"id": 2, "name": "two"}, {"id": 1, "name": "one"}],
            "annotations": annotations}


def shape_of(a):
    """The annotation's shape as the label file means it: rings joined by the even-odd rule."""
    if "segmentation" not in a:
        x, y, w, h = a["bbox"]
        return box(x, y, x + w, y + h)
    shape = None
    for ring in a["segmentation"]:
        p = Polygon(list(zip(ring[0::2], ring[1::2])))
        if not p.is_valid:
            return None
        shape = p if shape is None else shape.symmetric_difference(p)
    return shape


def even_odd(rings):
    shape = Polygon()
    for ring in rings:
        shape = shape.symmetric_difference(Polygon(list(zip(ring[0::2], ring[1::2]))))
    return shape


def close(a, b, scale=1.0):
    return abs(a - b) <= 1e-7 * max(1.0, scale)


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def oracle(fixture, tile):
    """{annotation id: (crowd, clipped shape)} that the tile must hold."""
    x, y = tile["x"], tile["y"]
    window = box(x, y, x + tile["width"] - tile["pad_right"], y + tile["height"] - tile["pad_bottom"])
    kept = {}
    for a in fixture["annotations"]:
        shape = shape_of(a)
        if shape is None:
            continue
        visible = shape.intersection(window)
        if visible.area <= 0:
            continue
        crowd = visible.area / shape.area < RATIO
        kept[a["id"]] = (crowd, visible)
    return kept


def main():
    cut = sys.argv[1]
    rng = random.Random(20270104)
    fixture = make_fixture(rng)
    invalid = {a["id"] for a in fixture["annotations"] if shape_of(a) is None}
    if not invalid:
        fail("the fixture has no invalid shape")
    with tempfile.TemporaryDirectory() as tmp:
        Image.new("RGB", (W, H), (90, 40, 10)).save(os.path.join(tmp, "scene.png"))
        labels = os.path.join(tmp, "labels.json")
        with open(labels, "w") as f:
            json.dump(fixture, f)
        common = [cut, os.path.join(tmp, "scene.png"), "--tile", str(TILE), "--overlap",
                  str(OVERLAP), "--format", "png", "--labels", labels,
                  "--min-visible", str(RATIO), "--partial", "crowd", "--quiet"]

        out = os.path.join(tmp, "coco")
        run = subprocess.run(common + ["--out", out, "--write-labels", "coco", "--manifest",
                                       os.path.join(out, "m.json")],
                             capture_output=True, text=True)
        if run.returncode != 0:
            fail(run.stderr)
        reported = {int(line.split("annotation ")[1].split(" ")[0])
                    for line in run.stderr.splitlines()}
        if reported != invalid:
            fail(f"reported {sorted(reported)}, invalid {sorted(invalid)}")
        manifest = json.load(open(os.path.join(out, "m.json")))
        coco = json.load(open(os.path.join(out, "labels", "coco.json")))
        if len(manifest["label_problems"].split("\n")) != len(invalid):
            fail("the manifest's label_problems")
        tiles = {t["file"]: t for t in manifest["tiles"]}
        if sorted(i["file_name"] for i in coco["images"]) != sorted(tiles):
            fail("an image per tile")
        ids = [i["id"] for i in coco["images"]]
        if ids != list(range(1, len(ids) + 1)):
            fail("image ids")
        by_image = {}
        for a in coco["annotations"]:
            by_image.setdefault(a["image_id"], []).append(a)
        padded = 0
        compared = 0
        for image in coco["images"]:
            tile = tiles[image["file_name"]]
            padded += tile["pad_right"] + tile["pad_bottom"] > 0
            if image["window"] != [tile["x"], tile["y"], tile["width"] - tile["pad_right"],
                                   tile["height"] - tile["pad_bottom"]]:
                fail(f"{image['file_name']}: window {image['window']}")
            want = oracle(fixture, tile)
            got = {a["source_id"]: a for a in by_image.get(image["id"], [])}
            if len(got) != len(by_image.get(image["id"], [])):
                fail(f"{image['file_name']}: an annotation twice")
            if set(got) != set(want):
                fail(f"{image['file_name']}: holds {sorted(got)}, the oracle {sorted(want)}")
            for k, a in got.items():
                crowd, visible = want[k]
                if a["iscrowd"] != int(crowd):
                    fail(f"{image['file_name']}: annotation {k} iscrowd {a['iscrowd']}")
                if not close(a["area"], visible.area, visible.area):
                    fail(f"{image['file_name']}: annotation {k} area {a['area']} != {visible.area}")
                minx, miny, maxx, maxy = visible.bounds
                bx, by, bw, bh = a["bbox"]
                expected = [minx - tile["x"], miny - tile["y"], maxx - minx, maxy - miny]
                if not all(close(p, q, 1000) for p, q in zip([bx, by, bw, bh], expected)):
                    fail(f"{image['file_name']}: annotation {k} bbox {a['bbox']} != {expected}")
                if a["segmentation"]:
                    mine = even_odd(a["segmentation"])
                    theirs = translate(visible, -tile["x"], -tile["y"])
                    if mine.symmetric_difference(theirs).area > 1e-6 * max(1, theirs.area):
                        fail(f"{image['file_name']}: annotation {k} shape differs")
                compared += 1
        if compared < 300 or padded == 0:
            fail(f"the fixture compared only {compared} labels ({padded} padded tiles)")

        # YOLO: a line per box or polygon part that is not crowd, normalised to the tile.
        yolo = os.path.join(tmp, "yolo")
        run = subprocess.run(common + ["--out", yolo, "--write-labels", "yolo"],
                             capture_output=True, text=True)
        if run.returncode != 0:
            fail(run.stderr)
        classes = open(os.path.join(yolo, "labels", "classes.txt")).read().split()
        if classes != ["one", "two"]:
            fail(f"classes.txt {classes}")
        for name, tile in tiles.items():
            lines = open(os.path.join(yolo, "labels", name[:-4] + ".txt")).read().splitlines()
            want = oracle(fixture, tile)
            boxes = sorted((fixture["annotations"][k - 1]["category_id"] - 1,
                            *(v - o for v, o in zip(s.bounds, (tile["x"], tile["y"]) * 2)))
                           for k, (crowd, s) in want.items()
                           if not crowd and "segmentation" not in fixture["annotations"][k - 1])
            got = []
            for line in lines:
                v = line.split()
                if len(v) == 5:
                    c, cx, cy, w, h = int(v[0]), *(float(t) for t in v[1:])
                    got.append((c, (cx - w / 2) * TILE, (cy - h / 2) * TILE,
                                (cx + w / 2) * TILE, (cy + h / 2) * TILE))
            got.sort()
            if len(got) != len(boxes) or any(
                    g[0] != b[0] or not all(close(p, q, 1000) for p, q in zip(g[1:], b[1:]))
                    for g, b in zip(got, boxes)):
                fail(f"{name}: YOLO boxes {got} != {boxes}")

        # --empty-tiles 0.5: the labelled tiles, and the empty ones whose key hashes below it.
        half = os.path.join(tmp, "half")
        run = subprocess.run(common + ["--out", half, "--empty-tiles", "0.5", "--manifest",
                                       os.path.join(half, "m.json")],
                             capture_output=True, text=True)
        if run.returncode != 0:
            fail(run.stderr)
        written = sorted(f for f in os.listdir(half) if f.endswith(".png"))
        expected = []
        empty_kept = empty_dropped = 0
        for name, tile in tiles.items():
            if oracle(fixture, tile):
                expected.append(name)
                continue
            digest = hashlib.sha256(f"scene.png:{tile['col']}:{tile['row']}".encode()).digest()
            if int.from_bytes(digest[:8], "big") / 2 ** 64 < 0.5:
                expected.append(name)
                empty_kept += 1
            else:
                empty_dropped += 1
        if written != sorted(expected):
            fail(f"--empty-tiles 0.5 wrote {written}, expected {sorted(expected)}")
        if empty_kept == 0 or empty_dropped == 0:
            fail("the fixture has no empty tile on one side of the hash")
        # The manifest lists every tile, those left out marked as dropped.
        listed = json.load(open(os.path.join(half, "m.json")))["tiles"]
        if sorted(t["file"] for t in listed if not t.get("dropped")) != written:
            fail("the manifest's tiles not dropped are not the tiles written")
        if len(listed) != len(tiles):
            fail("the manifest does not list every tile of the cut")

        # An archive holds the same labels.
        archive = os.path.join(tmp, "cut.tar")
        run = subprocess.run(common + ["--out", archive, "--write-labels", "coco"],
                             capture_output=True, text=True)
        if run.returncode != 0:
            fail(run.stderr)
        with tarfile.open(archive) as tar:
            member = [m for m in tar.getnames() if m.endswith("labels/coco.json")]
            if len(member) != 1:
                fail(f"the archive holds {tar.getnames()[-3:]}")
            inside = json.load(tar.extractfile(member[0]))
        if inside["annotations"] != coco["annotations"]:
            fail("the archive's labels differ from the folder's")
    print(f"ok: {compared} labels in {len(tiles)} tiles, {empty_kept} empty tiles kept by hash, "
          f"{empty_dropped} dropped")


if __name__ == "__main__":
    main()
