#!/usr/bin/python3
"""WebDataset shards and data set splits of parketon-cut, checked from outside.

The shards are read here the way WebDataset and wids read them, written from their documented
rules rather than their code: a member's key is its name up to the first dot, a sample is a run
of adjacent members of one key, only regular files count, and wids takes a member's name from
the 100-byte name field of its raw header alone. Tiles are compared with Pillow's crops of the
picture, splits with SHA-256 from hashlib, the indexes with hashlib's MD5 and the files' sizes.

Usage: shards.py PARKETON-CUT PARKETON-JOIN [unittest arguments]
"""

import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import unittest

import numpy as np
from PIL import Image

CUT = None
JOIN = None

# WebDataset's base_plus_ext: the key up to the first dot of the base name.
KEY_AND_EXTENSION = re.compile(r"^((?:.*/|)[^.]+)[.]([^/]*)$")


def slurp(path):
    with open(path, "rb") as f:
        return f.read()


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def make_picture(path, width, height, seed):
    pixels = np.random.RandomState(seed).randint(0, 256, (height, width, 3), dtype=np.uint8)
    Image.fromarray(pixels).save(path)


def run_cut(folder, *args):
    return subprocess.run([CUT, *args], cwd=folder, capture_output=True, text=True)


def raw_headers(path):
    """The raw 512-byte headers of a tar, as wids walks them: (name field, header, size)."""
    headers = []
    data = slurp(path)
    at = 0
    while at + 512 <= len(data):
        block = data[at:at + 512]
        if block == bytes(512):
            break
        name = block[:100].split(b"\0", 1)[0].decode()
        size = int(block[124:136].split(b"\0", 1)[0] or b"0", 8)
        headers.append((name, block, size))
        at += 512 + (size + 511) // 512 * 512
    return headers, data, at


def read_samples(path):
    """The samples of a shard by the key and grouping rules: [(key, {extension: bytes})]."""
    samples = []
    with tarfile.open(path, mode="r|") as tar:
        for member in tar:
            if not member.isreg():
                continue
            match = KEY_AND_EXTENSION.match(member.name)
            key, extension = match.group(1), match.group(2).lower()
            data = tar.extractfile(member).read()
            if samples and samples[-1][0] == key:
                if extension in samples[-1][1]:
                    raise ValueError("duplicate file name in tar file")
                samples[-1][1][extension] = data
            else:
                samples.append((key, {extension: data}))
    return samples


def tiles_across(size, tile, overlap=0):
    step = tile - overlap
    return 1 + -(-max(0, size - tile) // step)


def split_of(seed, key, parts):
    """The documented rule: SHA-256(seed, NUL, key), top 53 bits of its first 8 bytes."""
    digest = hashlib.sha256(seed.encode() + b"\0" + key.encode()).digest()
    point = (int.from_bytes(digest[:8], "big") >> 11) / float(1 << 53)
    edge = 0.0
    for name, ratio in parts[:-1]:
        edge += ratio
        if point < edge:
            return name
    return parts[-1][0]


def shard_files(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(".tar"))


class Shards(unittest.TestCase):
    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory()
        self.dir = self.temporary.name
        self.addCleanup(self.temporary.cleanup)

    def cut(self, *args, status=0):
        result = run_cut(self.dir, *args)
        self.assertEqual(result.returncode, status, result.stderr)
        return result

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def test_one_sample_per_tile_adjacent_and_nothing_else(self):
        pictures = {"p.png": (75, 50), "q.png": (40, 70)}
        for seed, (name, (w, h)) in enumerate(pictures.items()):
            make_picture(self.path(name), w, h, seed)
        self.cut("p.png", "q.png", "--tile", "32", "--overlap", "8", "--out", "out",
                 "--webdataset", "ds", "--shard-samples", "4", "--jobs", "2")
        out = self.path("out")
        expected = {}
        for name, (w, h) in pictures.items():
            stem = name.split(".")[0]
            picture = Image.open(self.path(name)).convert("RGB")
            for c in range(tiles_across(w, 32, 8)):
                for r in range(tiles_across(h, 32, 8)):
                    box = (c * 24, r * 24, c * 24 + 32, r * 24 + 32)
                    expected[f"{stem}-{c}-{r}"] = (name, box, picture.crop(box))
        found = {}
        for shard in shard_files(out):
            headers, data, end = raw_headers(os.path.join(out, shard))
            # Two zero blocks end the tar, and nothing follows them but zeros.
            self.assertEqual(data[end:end + 1024], bytes(1024))
            self.assertEqual(len(data) % 512, 0)
            for name, block, _ in headers:
                self.assertLessEqual(len(name.encode()), 100)
                self.assertEqual(block[345:500], bytes(155), "no ustar prefix")
                self.assertEqual(block[156:157], b"0", name)
                self.assertEqual(block[257:263], b"ustar\0")
                self.assertEqual(int(block[100:108].rstrip(b"\0 "), 8), 0o644)
                self.assertEqual(int(block[108:116].rstrip(b"\0 "), 8), 0)
                self.assertEqual(int(block[136:148].rstrip(b"\0 "), 8), 0)
            with tarfile.open(os.path.join(out, shard)) as tar:
                self.assertEqual([m.name for m in tar.getmembers()], [h[0] for h in headers])
            for key, members in read_samples(os.path.join(out, shard)):
                self.assertNotIn(key, found, "a key in two samples: members not adjacent")
                self.assertEqual(sorted(members), ["json", "png"], key)
                found[key] = members
        self.assertEqual(sorted(found), sorted(expected))
        for key, (name, box, crop) in expected.items():
            tile = Image.open(io.BytesIO(found[key]["png"])).convert("RGB")
            self.assertEqual(tile.tobytes(), crop.tobytes(), key)
            facts = json.loads(found[key]["json"])
            self.assertEqual(facts["picture"], name)
            self.assertEqual(facts["labels"], [])
            window = facts["window"]
            self.assertEqual((window["x"], window["y"], window["x"] + window["width"],
                              window["y"] + window["height"]), box)

    def test_masks_and_their_foreground_in_the_samples(self):
        # A mask whose value 1 covers the left tile whole and a quarter of the right one.
        make_picture(self.path("p.png"), 64, 32, 5)
        mask = np.zeros((32, 64), np.uint8)
        mask[:, :32] = 1
        mask[:16, 32:48] = 1
        Image.fromarray(mask, mode="L").save(self.path("m.png"))
        self.cut("p.png", "--tile", "32", "--out", "out", "--webdataset", "ds", "--mask",
                 "m=m.png", "--foreground", "m=1", "--min-foreground", "0.5")
        samples = dict(read_samples(self.path("out", shard_files(self.path("out"))[0])))
        # The right tile is below the least share: no sample, not even an empty one.
        self.assertEqual(sorted(samples), ["p-0-0"])
        self.assertEqual(sorted(samples["p-0-0"]), ["json", "m.png", "png"])
        tile = np.asarray(Image.open(io.BytesIO(samples["p-0-0"]["m.png"])))
        self.assertTrue((tile == mask[:, :32]).all())
        share = float((mask[:, :32] == 1).mean())
        self.assertEqual(json.loads(samples["p-0-0"]["json"])["foreground"], share)

    def test_index_md5_sizes_and_counts(self):
        make_picture(self.path("p.png"), 120, 90, 3)
        self.cut("p.png", "--tile", "16", "--out", "out", "--webdataset", "ds",
                 "--splits", "train=0.5,val=0.5", "--split-by", "tile", "--shard-samples", "7")
        out = self.path("out")
        listed = set()
        manifest = load(os.path.join(out, "ds.samples.json"))
        for split in ("train", "val"):
            index = load(os.path.join(out, f"ds-{split}.index.json"))
            self.assertEqual(index["__kind__"], "wids-shard-index-v1")
            self.assertEqual(index["wids_version"], 1)
            for shard in index["shardlist"]:
                path = os.path.join(out, shard["url"])
                data = slurp(path)
                self.assertEqual(shard["md5sum"], hashlib.md5(data).hexdigest())
                self.assertEqual(shard["filesize"], len(data))
                samples = read_samples(path)
                self.assertEqual(shard["nsamples"], len(samples))
                for key, members in samples:
                    self.assertEqual(json.loads(members["json"])["split"], split)
                listed.add(shard["url"])
        self.assertEqual(listed, set(shard_files(out)))
        # The manifest names each sample's shard and members, as the shards hold them.
        held = {}
        for shard in shard_files(out):
            with tarfile.open(os.path.join(out, shard)) as tar:
                for m in tar.getmembers():
                    held.setdefault(m.name.split(".")[0], (shard, []))[1].append(m.name)
        self.assertEqual({s["key"]: (s["shard"], s["members"]) for s in manifest["samples"]},
                         held)
        # A split that gets no sample still has its index, listing no shard.
        self.cut("p.png", "--tile", "16", "--out", "one", "--webdataset", "ds",
                 "--splits", "a=0.5,b=0.5")
        lists = [load(self.path("one", f"ds-{s}.index.json"))["shardlist"] for s in "ab"]
        self.assertEqual(sorted(len(shards) > 0 for shards in lists), [False, True])

    def test_jobs_and_cluster_shares_give_the_same_bytes(self):
        for k in range(2):
            make_picture(self.path(f"p{k}.png"), 64, 64, k)
        common = ["p0.png", "p1.png", "--tile", "16", "--webdataset", "ds",
                  "--shard-samples", "16"]
        runs = {}
        for name, extra in (("one", ["--jobs", "1"]), ("two", ["--jobs", "2"])):
            self.cut(*common, "--out", name, *extra)
            # The shards and indexes; the samples' manifest names its folder, as manifests do.
            runs[name] = {n: slurp(self.path(name, n)) for n in sorted(os.listdir(self.path(name)))
                          if not n.endswith(".samples.json")}
        self.assertEqual(runs["one"], runs["two"])
        for share in range(2):
            self.cut(*common, "--out", "shares", "--shard", f"{share}/2", "--jobs", "2")
        # Each picture's 16 tiles are one shard of the whole run and the one shard of its share.
        self.assertEqual(shard_files(self.path("one")), ["ds-000000.tar", "ds-000001.tar"])
        for share in range(2):
            self.assertEqual(
                slurp(self.path("shares", f"ds-s{share:06}-000000.tar")),
                runs["one"][f"ds-{share:06}.tar"])
        self.assertEqual(len(shard_files(self.path("shares"))), 2)
        # The shares' indexes merged in share order list what the one run's index lists.
        merged = self.path("merged", "ds.index.json")
        os.mkdir(self.path("merged"))
        result = subprocess.run([JOIN, "--merge-index", merged, "shares/ds-s000000.index.json",
                                 "shares/ds-s000001.index.json"], cwd=self.dir,
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        one = load(self.path("one", "ds.index.json"))["shardlist"]
        got = load(merged)["shardlist"]
        self.assertEqual([s["url"] for s in got],
                         [f"../shares/ds-s{k:06}-000000.tar" for k in range(2)])
        for shard in got:
            shard["url"] = None
        for shard in one:
            shard["url"] = None
        self.assertEqual(got, one)
        # A shard listed twice would be read twice: refused.
        result = subprocess.run([JOIN, "--merge-index", merged, "shares/ds-s000000.index.json",
                                 "shares/ds-s000000.index.json"], cwd=self.dir,
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("again", result.stderr)

    def test_limits(self):
        make_picture(self.path("p.png"), 96, 64, 5)
        self.cut("p.png", "--tile", "16", "--out", "whole", "--webdataset", "ds")
        # What each sample takes in a tar (headers and padding), from the unlimited run.
        headers, _, _ = raw_headers(self.path("whole", "ds-000000.tar"))
        sizes = {}
        for name, _, size in headers:
            key = name.split(".")[0]
            sizes[key] = sizes.get(key, 0) + 512 + (size + 511) // 512 * 512
        sizes = list(sizes.values())
        self.assertEqual(len(sizes), 24)

        def packed(most, limit):
            """Shard sample counts by the documented rule: close before passing a limit."""
            counts, used = [], 0
            for size in sizes:
                if counts and (counts[-1] + 1 > most or used + size + 1024 > limit):
                    counts.append(0)
                    used = 0
                if not counts:
                    counts.append(0)
                counts[-1] += 1
                used += size
            return counts

        big = 1 << 40
        three = sum(sizes[:3])
        cases = [
            (["--shard-samples", "5"], 5, big),
            (["--shard-size", "20K"], 100000, 20 * 1024),
            # Room for three samples but not for the two end blocks after them: two a shard.
            (["--shard-size", str(three + 1000)], 100000, three + 1000),
            (["--shard-size", "8K", "--shard-samples", "3"], 3, 8 * 1024),
            (["--shard-size", "1K"], 100000, 1024),  # every sample is larger: one a shard
        ]
        for k, (options, most, limit) in enumerate(cases):
            with self.subTest(options=options):
                out = f"out{k}"
                self.cut("p.png", "--tile", "16", "--out", out, "--webdataset", "ds", *options)
                shards = [self.path(out, n) for n in shard_files(self.path(out))]
                counts = [len(read_samples(s)) for s in shards]
                self.assertEqual(counts, packed(most, limit))
                for shard, count in zip(shards, counts):
                    if count > 1:
                        self.assertLessEqual(os.path.getsize(shard), limit, shard)

    def test_split_stable_when_pictures_are_added(self):
        parts = [("train", 0.7), ("val", 0.2), ("test", 0.1)]
        splits = ",".join(f"{n}={r}" for n, r in parts)
        for k in range(22):
            make_picture(self.path(f"pic{k:02}.png"), 8, 8, k)

        def cut_and_read(count, out):
            names = [f"pic{k:02}.png" for k in range(count)]
            self.cut(*names, "--tile", "4", "--out", out, "--webdataset", "ds",
                     "--splits", splits, "--split-seed", "s1")
            got = {}
            for sample in load(self.path(out, "ds.samples.json"))["samples"]:
                got.setdefault(sample["picture"], set()).add(sample["split"])
            return got

        before = cut_and_read(20, "before")
        after = cut_and_read(22, "after")
        self.assertEqual(len(after), 22)
        for picture, split in after.items():
            # By picture: all of a picture's tiles in one split, the one the rule gives.
            self.assertEqual(split, {split_of("s1", picture, parts)}, picture)
            if picture in before:
                self.assertEqual(before[picture], split, picture)
        self.assertGreater(len({next(iter(s)) for s in after.values()}), 1)

    def test_split_field_in_plain_folders(self):
        parts = [("train", 0.5), ("val", 0.5)]
        for k in range(6):
            make_picture(self.path(f"f{k}.png"), 8, 8, k)
        names = [f"f{k}.png" for k in range(6)]
        self.cut(*names, "--tile", "8", "--format", "png", "--out", "images/{split}",
                 "--name", "{stem}-{split}.png", "--splits", "train=0.5,val=0.5")
        for name in names:
            split = split_of("0", name, parts)
            stem = name.split(".")[0]
            self.assertTrue(os.path.isfile(self.path("images", split, f"{stem}-{split}.png")),
                            name)

    def test_refused_before_anything_is_written(self):
        make_picture(self.path("b.c.png"), 8, 8, 1)
        make_picture(self.path("b_c.png"), 8, 8, 2)
        long_name = "x" * 96 + "-{col}.png"
        cases = [
            (["b.c.png", "b_c.png", "--tile", "8"], "both get the sample key \"b_c-0-0\""),
            (["b_c.png", "--tile", "8", "--name", long_name], "longer than the 100 bytes"),
            (["b_c.png", "--splits", "train=0.8,val=0.1"], "sum to 0.9, not 1"),
            (["b_c.png", "--splits", "train=0.5,train=0.5"], "\"train\" is named twice"),
            (["b_c.png", "--splits", "a.b=1"], "letters, digits, _ and -"),
            (["b_c.png", "--splits", "train=-1,val=2"], "above 0 and at most 1"),
            (["b_c.png", "--splits", "train"], "wants NAME=RATIO"),
            (["b_c.png", "--format", "bmp"], "PNG, JPEG or WebP"),
            (["b_c.png", "--splits", "a=1", "--split-by", "tile", "--name", "{split}-{col}-{row}"
              ".png"], "--split-by tile gives each tile its own"),
        ]
        for k, (args, message) in enumerate(cases):
            with self.subTest(args=args):
                out = f"out{k}"
                result = run_cut(self.dir, *args, "--out", out, "--webdataset", "ds")
                self.assertEqual(result.returncode, 2, result.stderr)
                first = result.stderr.splitlines()[0]
                self.assertTrue(first.startswith("parketon-cut: "), first)
                self.assertIn(message, first)
                self.assertFalse(os.path.exists(self.path(out)) and os.listdir(self.path(out)))

    def test_join_verifies_from_shards(self):
        make_picture(self.path("p.png"), 75, 50, 1)
        # A black right half: its tiles are blank, left out of the shards.
        pixels = np.random.RandomState(2).randint(0, 256, (40, 64, 3), dtype=np.uint8)
        pixels[:, 32:] = 0
        Image.fromarray(pixels).save(self.path("q.png"))
        self.cut("p.png", "q.png", "--tile", "16", "--overlap", "4", "--skip-blank", "--out",
                 "out", "--webdataset", "ds", "--splits", "a=0.5,b=0.5", "--split-by", "tile",
                 "--shard-samples", "3")

        def join(*args):
            return subprocess.run([JOIN, *args], cwd=self.dir, capture_output=True, text=True)

        for picture in ("p.png", "q.png"):
            result = join("--verify", picture, "out/ds.samples.json")
            self.assertEqual(result.returncode, 0, result.stderr)
        # Two tiles' pictures swapped inside a shard: the verify finds it.
        shard = self.path("out", shard_files(self.path("out"))[0])
        with tarfile.open(shard) as tar:
            members = [(m, tar.extractfile(m).read()) for m in tar.getmembers()]
        tiles = [k for k, (m, _) in enumerate(members) if m.name.endswith(".png")]
        first, second = tiles[0], tiles[1]
        (a, da), (b, db) = members[first], members[second]
        members[first], members[second] = (a, db), (b, da)
        with tarfile.open(shard, "w", format=tarfile.USTAR_FORMAT) as tar:
            for member, data in members:
                member.size = len(data)
                tar.addfile(member, io.BytesIO(data))
        picture = json.loads(members[first + 1][1])["picture"]
        result = join("--verify", picture, "out/ds.samples.json")
        self.assertEqual(result.returncode, 1, result.stderr)

    def test_a_failed_run_leaves_no_shard(self):
        make_picture(self.path("good.png"), 32, 32, 1)
        make_picture(self.path("bad.png"), 32, 32, 2)
        data = slurp(self.path("bad.png"))
        with open(self.path("bad.png"), "wb") as f:
            f.write(data[:len(data) // 2])
        result = run_cut(self.dir, "good.png", "bad.png", "--tile", "8", "--out", "out",
                         "--webdataset", "ds", "--shard-samples", "4")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(os.listdir(self.path("out")), [])


if __name__ == "__main__":
    CUT = os.path.abspath(sys.argv.pop(1))
    JOIN = os.path.abspath(sys.argv.pop(1))
    unittest.main()
