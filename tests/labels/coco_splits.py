#!/usr/bin/python3
"""parketon-cut --write-labels coco over a batch with --splits: one COCO file per split.

Two seeded pictures and one COCO file of boxes and polygons are cut with tiles drawn into three
splits. Each split's file is read with json and compared with the WebDataset samples of the
same cut, whose JSON carries each tile's picture, split, window and labels: every tile of a
split is listed once, in batch and tile order, with ids counted from 1, and its annotations are
the sample's. The files are the same bytes whatever --jobs; the files written beside the shards
are the same, each image naming its sample's picture member, and the two shares of a cluster's
run hold, one after the other, the tiles of the whole run: parketon-join --merge-coco makes of
them the very bytes of the whole run's file.

Usage: coco_splits.py PARKETON_CUT PARKETON_JOIN
"""
import json
import os
import random
import subprocess
import sys
import tarfile
import tempfile

from PIL import Image

PICTURES = [("first.png", 300, 200), ("second.png", 220, 150)]
# A split so small that it gets no tile, almost surely: its file is there all the same.
SPLITS = ["train", "val", "rare"]


def make_fixture(folder, rng):
    images, annotations = [], []
    for number, (name, w, h) in enumerate(PICTURES, start=1):
        Image.new("RGB", (w, h), (20 * number, 90, 160)).save(os.path.join(folder, name))
        images.append({"id": number, "file_name": name, "width": w, "height": h})
        for _ in range(40):
            cx, cy = rng.uniform(0, w), rng.uniform(0, h)
            a = {"id": len(annotations) + 1, "image_id": number, "category_id": 1}
            if rng.random() < 0.5:
                a["bbox"] = [cx - 10, cy - 8, rng.uniform(4, 50), rng.uniform(4, 50)]
            else:
                r = rng.uniform(5, 40)
                a["segmentation"] = [[cx - r, cy, cx, cy - r * 0.7, cx + r, cy, cx, cy + r]]
            annotations.append(a)
    with open(os.path.join(folder, "labels.json"), "w") as f:
        json.dump({"images": images, "annotations": annotations,
                   "categories": [{"id": 1, "name": "cell"}]}, f)


def cut(tool, folder, *extra):
    pictures = [os.path.join(folder, name) for name, _, _ in PICTURES]
    run = subprocess.run([tool, *pictures, "--tile", "64", "--overlap", "10", "--format", "png",
                          "--labels", os.path.join(folder, "labels.json"),
                          "--splits", "train=0.5,val=0.4999,rare=0.0001", "--split-by", "tile", *extra],
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"parketon-cut {' '.join(extra)} failed: {run.stderr}")


def samples(shards):
    """(picture, window) -> (split, labels), from the shards' JSON members, and each split's
    members."""
    found, members = {}, {}
    for name in sorted(os.listdir(shards)):
        if not name.endswith(".tar"):
            continue
        with tarfile.open(os.path.join(shards, name)) as tar:
            for member in tar.getmembers():
                members.setdefault(name.split("-")[1], set()).add(member.name)
                if member.name.endswith(".json"):
                    sample = json.load(tar.extractfile(member))
                    w = sample["window"]
                    place = (os.path.basename(sample["picture"]),
                             (w["x"], w["y"], w["width"] - w["padRight"],
                              w["height"] - w["padBottom"]))
                    assert place not in found, f"two samples at {place}"
                    found[place] = (sample["split"], sample["labels"])
    return found, members


def main():
    tool, join = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        make_fixture(folder, random.Random(29))
        for jobs in ("1", "3"):
            cut(tool, folder, "--write-labels", "coco", "--jobs", jobs,
                "--out", os.path.join(folder, f"out{jobs}", "{stem}"))
        for share in ("0", "1"):
            cut(tool, folder, "--write-labels", "coco", "--shard", f"{share}/2",
                "--out", os.path.join(folder, "shares", "{stem}"))
        cut(tool, folder, "--write-labels", "coco", "--webdataset", "s",
            "--out", os.path.join(folder, "shards"))
        expected, members = samples(os.path.join(folder, "shards"))
        order = [name for name, _, _ in PICTURES]
        listed = set()
        for split in SPLITS:
            files = [os.path.join(folder, f"out{jobs}", "labels", f"coco-{split}.json")
                     for jobs in ("1", "3")]
            with open(files[0], "rb") as one, open(files[1], "rb") as three:
                if one.read() != three.read():
                    failures.append(f"coco-{split}.json differs between --jobs 1 and 3")
            with open(files[0]) as f:
                coco = json.load(f)
            # Beside the shards, the same file but for the names: the samples' picture members.
            with open(os.path.join(folder, "shards", "labels", f"coco-{split}.json")) as f:
                beside = json.load(f)
            for i in beside["images"]:
                if i.pop("file_name") not in members.get(split, set()):
                    failures.append(f"shards' coco-{split}.json names no member of its shards")
            if beside != {**coco, "images": [{k: v for k, v in i.items() if k != "file_name"}
                                             for i in coco["images"]]}:
                failures.append(f"shards' coco-{split}.json differs from the folders' one")
            images = coco["images"]
            if [i["id"] for i in images] != list(range(1, len(images) + 1)):
                failures.append(f"{split}: image ids are not 1..{len(images)} in order")
            places = []
            for i in images:
                x, y, w, h = i["window"]
                place = (os.path.basename(i["source"]), (x, y, w, h))
                places.append(place)
                if not os.path.isfile(os.path.join(folder, "out1", i["file_name"])):
                    failures.append(f"{split}: {i['file_name']} is not a tile")
                if expected.get(place, (None,))[0] != split:
                    failures.append(f"{split}: {place} is not a tile of that split")
            if len(set(places)) != len(places):
                failures.append(f"{split}: a tile is listed twice")
            tile_order = sorted(places, key=lambda p: (order.index(p[0]), p[1][1], p[1][0]))
            if places != tile_order:
                failures.append(f"{split}: the images are not in batch and tile order")
            listed |= set(places)
            # A cluster's two shares: each its own file of its own tiles, together the whole.
            shared = []
            for share in ("0", "1"):
                with open(os.path.join(folder, "shares", "labels",
                                       f"coco-{split}-{share}-of-2.json")) as f:
                    part = json.load(f)
                if [i["id"] for i in part["images"]] != list(range(1, len(part["images"]) + 1)):
                    failures.append(f"{split}, share {share}: image ids are not counted from 1")
                shared += [(os.path.basename(i["source"]), tuple(i["window"]))
                           for i in part["images"]]
            if shared != places:
                failures.append(f"{split}: the shares' files do not hold the tiles of the whole")
            merged = os.path.join(folder, f"merged-{split}.json")
            run = subprocess.run([join, "--merge-coco", merged] +
                                 [os.path.join(folder, "shares", "labels",
                                               f"coco-{split}-{share}-of-2.json")
                                  for share in ("0", "1")], capture_output=True, text=True)
            if run.returncode != 0:
                failures.append(f"{split}: parketon-join --merge-coco failed: {run.stderr}")
            else:
                with open(merged, "rb") as m, open(files[0], "rb") as whole:
                    if m.read() != whole.read():
                        failures.append(f"{split}: the merged shares differ from the whole")
            annotations = coco["annotations"]
            if [a["id"] for a in annotations] != list(range(1, len(annotations) + 1)):
                failures.append(f"{split}: annotation ids are not 1..{len(annotations)}")
            if [a["image_id"] for a in annotations] != sorted(a["image_id"] for a in annotations):
                failures.append(f"{split}: the annotations are not in tile order")
            by_image = {}
            for a in annotations:
                by_image.setdefault(a["image_id"], []).append(a)
            for i, place in zip(images, places):
                got = [(a["source_id"], a["bbox"], a["area"], a["iscrowd"],
                        a["segmentation"] or None) for a in by_image.get(i["id"], [])]
                want = [(l["id"], l["bbox"], l["area"], l["iscrowd"], l.get("segmentation"))
                        for l in expected.get(place, (None, []))[1]]
                if got != want:
                    failures.append(f"{split}: {place}: annotations {got} != {want}")
        missing = set(p for p, (s, _) in expected.items()) - listed
        if missing:
            failures.append(f"{len(missing)} tiles in no split's file, e.g. {sorted(missing)[0]}")
    for line in failures[:20]:
        print(line)
    if failures:
        sys.exit(1)
    print("coco per split: every tile once, in order, labels as the samples'")


if __name__ == "__main__":
    main()
