#!/usr/bin/python3
"""The cut table: every file that a table of parketon-cut runs writes, byte for byte.

    cut_table.py PARKETON_CUT [--only GLOB]... [--force-jobs N] [--repeat N] [--workers N]
                              [--keep] [--regenerate]

Each row of ROWS below is one parketon-cut command, run on the committed pictures in
fixtures/ inside a fresh folder of its own. What it leaves there - its exit status, what it
printed on standard output, and every file it wrote with its mode, size and SHA-256 (for a
.zip or .tar also every entry of it, in the archive's order, with its metadata and digest) - is
compared with cut_table.expected. A row that differs is printed with the files that differ.

Where it runs. Manifests, the manifest inside an archive and --dry-run's output hold the
absolute paths of the picture and of the tiles' folder, so the rows always run under one fixed
folder, ROOT below (row NAME in ROOT/NAME, the pictures in ROOT/NAME/in/): the bytes, and the
archives' digests with them, are then the same on every machine, and nothing is rewritten
before hashing. A lock file beside ROOT keeps two runs (two builds' ctest) from sharing it.
The rows' environment has no SOURCE_DATE_EPOCH (but for the rows that set it), LC_ALL=C.UTF-8
and umask 022.

A row may name another that it must write exactly the same as (its --jobs 3 twin of a
--jobs 1 row): it runs after that row, in that row's folder, and must match both the expected
file and what that row wrote. --force-jobs N runs every row with --jobs N instead of its own
(or the default): the outputs must not depend on the number of threads, so every row must
still match. --repeat N runs the table N times, for timing faults that show only now and then.

--regenerate rewrites cut_table.expected from the program given. It is only for a deliberate
change of what the program writes (a new encoder setting, a new manifest field), never to make
a failure go away: run the table against the program before the change first, and read the
diff of cut_table.expected before committing it. A new row needs it too: its diff must then
add that row and change no other."""

import argparse
import concurrent.futures
import fcntl
import fnmatch
import hashlib
import os
import shlex
import shutil
import subprocess
import sys
import tarfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
EXPECTED = os.path.join(HERE, "cut_table.expected")
ROOT = "/tmp/parketon-cut-table"


class Row:
    """One parketon-cut command: its arguments as a shell would split them, in the row's folder
    where the pictures are in/NAME."""

    def __init__(self, name, args, stdin=None, files=None, env=None, same_as=None):
        self.name = name
        self.args = shlex.split(args)
        self.stdin = stdin  # text given on standard input (--from -)
        self.files = files or {}  # files laid in the row's folder before the run (lists)
        self.env = env or {}
        self.same_as = same_as  # another row that must write exactly the same


def shares(name, args, count):
    """The rows of the shares I/count of one command; {I} in it is the share's index."""
    return [
        Row("%s-%dof%d" % (name, i, count), args.replace("{I}", str(i)) + " --shard %d/%d" % (i, count))
        for i in range(count)
    ]


EPOCH = {"SOURCE_DATE_EPOCH": "1700000000"}
BATCH = "in/rgb.bmp in/photo.jpg in/strips.tif in/grey.png"

# The pictures (fixtures/): rgb.bmp 24-bit, pal8.bmp 8-bit palette (both streamed), rle8.bmp
# (RLE8, the window's loader), rgba.png, rgb16.png (16-bit RGB), grey.png, poster.png (five
# colours), sparse.png (mostly white), photo.jpg (baseline), grey.jpg, progressive.jpg and
# lossless.webp (decoded whole), strips.tif (LZW strips), tiles.tif (64 x 64 tiles).
# Grey pictures appear only with BMP and JPEG tiles: their PNG and WebP tiles are to change.
ROWS = [
    # Flat BMP tiles: the window's defaults, the grid's options, the names, the outputs.
    Row("flat-bmp-defaults", "in/rgb.bmp"),
    Row("flat-bmp-64x48-jobs1", "in/rgb.bmp --tile 64x48 --out out --jobs 1"),
    Row("flat-bmp-64x48-jobs3", "in/rgb.bmp --tile 64x48 --out out --jobs 3", same_as="flat-bmp-64x48-jobs1"),
    Row("flat-bmp-grid", "in/rgb.bmp --grid 4x3 --name 'part_{i:02}.bmp' --out out"),
    Row("flat-bmp-edge-pad", "in/rgb.bmp --tile 50x40 --edge pad --out out --manifest out.json"),
    Row("flat-bmp-edge-keep", "in/rgb.bmp --tile 50x40 --edge keep --out out --manifest out.json"),
    Row("flat-bmp-edge-drop", "in/rgb.bmp --tile 50x40 --edge drop --out out --manifest out.json"),
    Row("flat-bmp-background", "in/rgb.bmp --tile 60 --background '#336699' --out out"),
    Row("flat-bmp-background-name", "in/rgb.bmp --tile 90x70 --background orange --out out"),
    Row("flat-bmp-overlap", "in/rgb.bmp --tile 64 --overlap 16x8 --out out --manifest m/overlap.csv"),
    Row("flat-bmp-overlap-drop", "in/rgb.bmp --tile 64 --overlap 20 --edge drop --out out --manifest m.json"),
    # Windows as ML slicers make them: an overlap as a share of the tile, the last column and row
    # moved inward.
    Row("flat-bmp-overlap-share-shift", "in/rgb.bmp --tile 64 --overlap 20% --edge shift --out out --manifest m.json"),
    Row("flat-bmp-shift-wider-than-picture", "in/rgb.bmp --tile 250x50 --overlap 10%x30% --edge shift --out out"),
    # Masks cut with the picture: a palette mask with alpha at its size, a 16-bit one at half of
    # it (rounded up); their padding; the foreground share and the tiles it leaves out.
    Row("flat-masks-png", "in/rgb.bmp --tile 64x48 --overlap 10% --mask classes=in/classes.png"
        " --mask depth=in/depth16.png --mask-padding 3 --format png --out out --manifest m.json"),
    Row("flat-masks-zip-foreground", "in/rgb.bmp --tile 50 --edge shift --mask classes=in/classes.png"
        " --foreground classes=1,2 --min-foreground 0.25 --out f.zip --jobs 3"),
    Row("flat-masks-tar", "in/photo.jpg --tile 80 --format jpg --mask m=in/depth16.png --out t.tar"),
    Row("flat-bmp-split", "in/rgb.bmp --split 3x2 --name 'sheet_{col}_{row}.bmp' --out out --manifest split.json"),
    Row("flat-bmp-split-csv", "in/rgb.bmp --split 7x5 --out out --manifest split.csv"),
    Row("flat-bmp-template", "in/rgb.bmp --tile 40 --name 't_{i:03}_{col:02}x{row:02}_{x}_{y}.bmp' --out out"),
    Row("flat-bmp-template-braces",
        "in/rgb.bmp --tile 70 --name '{{{stem}}}_{col}_{row}.bmp' --out 'out/{dir}/{stem}'"
        " --manifest 'out/{stem}.csv'"),
    Row("flat-bmp-quiet-resume", "in/rgb.bmp --tile 80 --out out --quiet --resume"),
    Row("flat-bmp-zip", "in/rgb.bmp --out rgb.zip"),
    Row("flat-bmp-zip-manifest", "in/rgb.bmp --tile 64 --edge keep --out z/rgb.zip --manifest z/rgb.json --jobs 3"),
    Row("flat-bmp-tar-manifest", "in/rgb.bmp --tile 64 --edge keep --out t/rgb.tar --manifest t/rgb.csv"),
    Row("flat-bmp-zip-epoch", "in/rgb.bmp --tile 100 --out e.zip", env=EPOCH),
    Row("flat-bmp-tar-epoch", "in/rgb.bmp --tile 100 --out e.TAR", env=EPOCH),
    Row("flat-bmp-sparse-skip-blank",
        "in/sparse.png --tile 32 --background white --skip-blank=4 --out out --manifest m.json"),
    # BMP tiles of every kind of picture: the sources and their conversions.
    Row("flat-bmp-from-pal8", "in/pal8.bmp --tile 64 --out out"),
    Row("flat-bmp-from-rle8", "in/rle8.bmp --tile 40x30 --out out"),
    Row("flat-bmp-from-rgba", "in/rgba.png --tile 64 --out out"),
    Row("flat-bmp-from-rgba-background", "in/rgba.png --tile 64 --background '#c0ffee' --out out"),
    Row("flat-bmp-from-rgb16", "in/rgb16.png --tile 48 --out out"),
    Row("flat-bmp-from-grey-png", "in/grey.png --tile 40 --out out --manifest m.json"),
    Row("flat-bmp-from-grey-jpg", "in/grey.jpg --tile 40 --edge keep --out out"),
    Row("flat-bmp-from-jpg", "in/photo.jpg --tile 64 --out out"),
    Row("flat-bmp-from-progressive-jpg", "in/progressive.jpg --tile 64 --out out"),
    Row("flat-bmp-from-webp", "in/lossless.webp --tile 32 --out out"),
    Row("flat-bmp-from-strips-tif", "in/strips.tif --tile 50x40 --out out"),
    Row("flat-bmp-from-tiled-tif", "in/tiles.tif --tile 50x40 --out out --jobs 1"),
    Row("flat-bmp-from-tiled-tif-jobs3", "in/tiles.tif --tile 50x40 --out out --jobs 3",
        same_as="flat-bmp-from-tiled-tif"),
    Row("flat-bmp-from-poster", "in/poster.png --tile 64 --edge keep --out out"),
    # PNG tiles: RGB, palette, RGBA, 16 bits; both deflate coders (tiles above 32 KB of rows).
    Row("flat-png-rgb", "in/rgb.bmp --tile 64 --name '{col}-{row}.png' --out out"),
    Row("flat-png-compression0", "in/rgb.bmp --tile 64 --format png --compression 0 --out out"),
    Row("flat-png-compression9", "in/rgb.bmp --tile 64 --format png --compression 9 --out out"),
    Row("flat-png-large-tiles", "in/photo.jpg --tile 128 --format png --out out"),
    Row("flat-png-large-tiles-c6", "in/strips.tif --tile 120x100 --format png --compression 6 --out out"),
    Row("flat-png-from-pal8", "in/pal8.bmp --tile 64 --format png --out out"),
    Row("flat-png-from-rle8", "in/rle8.bmp --tile 40x30 --format png --edge keep --out out"),
    Row("flat-png-from-progressive-jpg", "in/progressive.jpg --tile 100 --format png --out out"),
    Row("flat-png-from-webp", "in/lossless.webp --tile 32 --format png --out out"),
    Row("flat-png-rgba", "in/rgba.png --tile 64 --format png --out out --manifest rgba.json"),
    Row("flat-png-rgba-transparent-skip",
        "in/rgba.png --tile 16 --format png --background transparent --skip-blank --out out --manifest m.json"),
    Row("flat-png-rgba-background-alpha", "in/rgba.png --tile 64 --format png --background '#10203080' --out out"),
    Row("flat-png-rgb16", "in/rgb16.png --tile 48 --format png --out out"),
    Row("flat-png-rgb16-background", "in/rgb16.png --tile 40 --format png --background '#ff8000' --out out"),
    Row("flat-png-rgb16-keep-large", "in/rgb16.png --tile 100x80 --format png --edge keep --out out"),
    Row("flat-png-poster", "in/poster.png --tile 64 --format png --out out"),
    Row("flat-png-poster-keep", "in/poster.png --tile 64 --edge keep --name '{x}_{y}.png' --out out"),
    Row("flat-png-overlap-keep", "in/photo.jpg --tile 64 --overlap 16 --edge keep --name 'patch_{x}_{y}.png' --out out"),
    Row("flat-png-split", "in/rgba.png --split 3x2 --name 'sheet_{col}_{row}.png' --out out --manifest m.csv"),
    Row("flat-png-grid", "in/poster.png --grid 3x3 --format png --out out --manifest m.json"),
    Row("flat-png-from-strips-tif", "in/strips.tif --tile 64 --format png --out out"),
    Row("flat-png-from-tiled-tif", "in/tiles.tif --tile 64 --format png --out out"),
    Row("flat-png-sparse-skip-blank",
        "in/sparse.png --tile 32 --background white --skip-blank --name '{col}-{row}.png' --out out --manifest m.json"),
    Row("flat-png-sparse-skip-blank4-csv",
        "in/sparse.png --tile 32 --background white --skip-blank=4 --format png --out out --manifest m.csv"),
    Row("flat-png-tar", "in/rgba.png --tile 64 --format png --out rgba.tar"),
    Row("flat-png-zip-jobs1", "in/photo.jpg --tile 50 --format png --out p.zip --jobs 1"),
    Row("flat-png-zip-jobs3", "in/photo.jpg --tile 50 --format png --out p.zip --jobs 3", same_as="flat-png-zip-jobs1"),
    # JPEG tiles: qualities and chroma sampling.
    Row("flat-jpg", "in/rgb.bmp --tile 64 --name '{col}_{row}.jpg' --out out"),
    Row("flat-jpg-jpeg-name", "in/photo.jpg --tile 64 --name '{col}_{row}.jpeg' --out out"),
    Row("flat-jpg-q90", "in/photo.jpg --tile 64 --format jpg --quality 90 --out out"),
    Row("flat-jpg-q60-444", "in/photo.jpg --tile 64 --format jpg --quality 60 --subsample off --out out"),
    Row("flat-jpg-q95-420", "in/rgb.bmp --tile 64 --format jpg --quality 95 --subsample on --out out"),
    Row("flat-jpg-rgba-white", "in/rgba.png --tile 64 --format jpg --background white --out out"),
    Row("flat-jpg-rgb16", "in/rgb16.png --tile 48 --format jpg --out out"),
    Row("flat-jpg-from-grey-png", "in/grey.png --tile 40 --format jpg --out out"),
    Row("flat-jpg-from-grey-jpg", "in/grey.jpg --tile 40 --format jpg --edge keep --out out"),
    Row("flat-jpg-from-progressive-jpg", "in/progressive.jpg --tile 64 --format jpg --quality 85 --out out"),
    Row("flat-jpg-from-tiled-tif", "in/tiles.tif --tile 50x40 --format jpg --out out"),
    Row("flat-jpg-zip-csv", "in/photo.jpg --tile 64 --format jpg --out j.zip --manifest j.csv --jobs 3"),
    Row("flat-jpg-grey-tar", "in/grey.png --tile 64 --format jpg --out g.tar"),
    # WebP tiles, lossy and lossless.
    Row("flat-webp", "in/rgb.bmp --tile 64 --format webp --out out"),
    Row("flat-webp-q50", "in/photo.jpg --tile 64 --name '{col}-{row}.webp' --quality 50 --out out"),
    Row("flat-webp-lossless", "in/rgb.bmp --tile 64 --format webp --lossless --out out"),
    Row("flat-webp-lossless-rgba", "in/rgba.png --tile 64 --format webp --lossless --background transparent --out out"),
    Row("flat-webp-rgba-background", "in/rgba.png --tile 64 --format webp --background '#204060' --out out"),
    Row("flat-webp-lossless-rgb16", "in/rgb16.png --tile 48 --format webp --lossless --out out"),
    Row("flat-webp-from-webp", "in/lossless.webp --tile 40 --format webp --lossless --out out"),
    Row("flat-webp-zip", "in/strips.tif --tile 64 --format webp --out w.zip --jobs 3"),
    # Batches.
    Row("batch-folders", BATCH + " --tile 64 --out 'b/{stem}' --manifest 'b/{stem}.json'"),
    Row("batch-from-list",
        "--from list.txt --tile 64 --name '{stem}_{col}_{row}.png' --out 'tiles/{dir}/{stem}' --manifest 'm/{stem}.csv'",
        files={"list.txt": "in/rgba.png\nin/poster.png\n\nin/tiles.tif\n"}),
    Row("batch-from-stdin", "in/photo.jpg --from - --tile 80 --format jpg --out 's/{stem}'",
        stdin="in/rgb.bmp\nin/grey.jpg\n"),
    Row("batch-zips", "in/rgb.bmp in/photo.jpg --tile 64 --format png --out 'z/{stem}.zip'"),
    Row("batch-tars-bmp", "in/rgb.bmp in/grey.png --tile 64 --out 'z/{stem}.tar' --jobs 1"),
]
# Shares: three of one batch and the batch whole, in BMP tiles (grey pictures too), and in PNG
# tiles with overlap and blank tiles.
ROWS += shares("shard-bmp", BATCH + " --tile 48 --out 's/{stem}' --manifest 'm/{stem}-{I}.json'", 3)
ROWS += [Row("shard-bmp-whole", BATCH + " --tile 48 --out 's/{stem}'")]
ROWS += shares(
    "shard-png",
    "in/rgba.png in/rgb16.png in/sparse.png --tile 40 --overlap 8 --format png --background white --skip-blank"
    " --out 's/{stem}' --manifest 'm/{stem}-{I}.csv' --jobs 3",
    3,
)
ROWS += [
    Row("shard-empty", "in/rgb.bmp --tile 100 --out s --manifest m/e.json --shard 3/7"),
    Row("shard-one-png", "in/rgba.png --tile 32 --format png --out s --shard 0/4"),
    # Refused before anything is written.
    Row("refused-name-collision", "in/rgb.bmp --tile 12 --name '{col}{row}.bmp' --out out"),
    Row("refused-pyramid-manifest", "in/rgb.bmp --layout dz --manifest m.json"),
    # Plans only.
    Row("dry-run-defaults", "in/rgb.bmp --dry-run"),
    Row("dry-run-split-png", "in/rgba.png --split 3x2 --format png --dry-run"),
    Row("dry-run-decoded-whole", "in/progressive.jpg in/lossless.webp --tile 64 --out 'b/{stem}' --dry-run"),
    Row("dry-run-batch-shard", "in/rgb.bmp in/rgba.png in/tiles.tif --tile 64 --out 'b/{stem}' --shard 1/3 --dry-run"),
    Row("dry-run-dz", "in/rgb.bmp --layout dz --tile 64 --dry-run"),
    Row("dry-run-iiif3", "in/photo.jpg --layout iiif3 --tile 64 --depth onepixel --out i/p --dry-run"),
    # Deep Zoom.
    Row("dz-defaults", "in/rgb.bmp --layout dz --out web/rgb"),
    Row("dz-beside", "in/photo.jpg --layout dz --tile 128"),
    Row("dz-64-jobs1", "in/rgb.bmp --layout dz --tile 64 --out web/rgb --jobs 1"),
    Row("dz-64-jobs3", "in/rgb.bmp --layout dz --tile 64 --out web/rgb --jobs 3", same_as="dz-64-jobs1"),
    Row("dz-overlap0", "in/rgb.bmp --layout dz --tile 64 --overlap 0 --out p"),
    Row("dz-overlap4", "in/photo.jpg --layout dz --tile 50 --overlap 4 --out p"),
    Row("dz-onetile", "in/rgb.bmp --layout dz --tile 64 --depth onetile --out p"),
    Row("dz-one", "in/rgb.bmp --layout dz --tile 64 --depth one --out p"),
    Row("dz-suffix-png-rgba", "in/rgba.png --layout dz --tile 64 --suffix .png --out p"),
    Row("dz-png-compression9", "in/pal8.bmp --layout dz --tile 64 --format png --compression 9 --out p"),
    Row("dz-suffix-jpg-q90", "in/photo.jpg --layout dz --tile 64 --suffix '.jpg[Q=90]' --out p"),
    Row("dz-suffix-JPG-subsample", "in/photo.jpg --layout dz --tile 64 --suffix '.JPG[subsample-mode=off]' --out p"),
    Row("dz-suffix-webp", "in/tiles.tif --layout dz --tile 64 --suffix .webp --out p"),
    Row("dz-webp-lossless-rgba", "in/rgba.png --layout dz --tile 64 --format webp --lossless --out p"),
    Row("dz-suffix-bmp", "in/strips.tif --layout dz --tile 64 --suffix .bmp --out p"),
    Row("dz-rgb16-png", "in/rgb16.png --layout dz --tile 32 --suffix .png --out p"),
    Row("dz-progressive", "in/progressive.jpg --layout dz --tile 64 --out p"),
    Row("dz-grey-jpeg", "in/grey.png --layout dz --tile 64 --out g"),
    Row("dz-grey-bmp", "in/grey.jpg --layout dz --tile 64 --suffix .bmp --out g"),
    Row("dz-zip", "in/rgb.bmp --layout dz --tile 64 --out rgb.zip"),
    Row("dz-zip-png-jobs1", "in/rgba.png --layout dz --tile 64 --format png --out a/rgba.zip --jobs 1"),
    Row("dz-zip-png-jobs3", "in/rgba.png --layout dz --tile 64 --format png --out a/rgba.zip --jobs 3",
        same_as="dz-zip-png-jobs1"),
    *shares("dz-shard", "in/tiles.tif --layout dz --tile 32 --suffix .png --out p", 3),
    Row("dz-tar", "in/photo.jpg --layout dz --tile 64 --out photo.tar"),
    # Google Maps.
    Row("google", "in/rgb.bmp --layout google --tile 64 --out g"),
    Row("google-centre", "in/rgb.bmp --layout google --tile 64 --centre --out g"),
    Row("google-background", "in/photo.jpg --layout google --tile 64 --background '#203040' --out g"),
    Row("google-png-transparent", "in/rgba.png --layout google --tile 64 --suffix .png --background transparent --out g"),
    Row("google-rgb16-png-centre", "in/rgb16.png --layout google --tile 32 --suffix .png --centre --out g"),
    Row("google-onepixel", "in/rgb.bmp --layout google --tile 64 --depth onepixel --out g"),
    Row("google-one-overlap", "in/tiles.tif --layout google --tile 64 --depth one --overlap 4 --out g"),
    Row("google-zip", "in/rgb.bmp --layout google --tile 64 --out g.zip --jobs 3"),
    Row("google-defaults-tar", "in/photo.jpg --layout google --out g.tar"),
    # Zoomify.
    Row("zoomify", "in/rgb.bmp --layout zoomify --tile 64 --out z"),
    Row("zoomify-onepixel", "in/strips.tif --layout zoomify --tile 64 --depth onepixel --out z"),
    Row("zoomify-overlap", "in/rgb.bmp --layout zoomify --tile 64 --overlap 2 --out z"),
    Row("zoomify-tile-groups", "in/photo.jpg --layout zoomify --tile 8 --out z"),
    Row("zoomify-png-rgb16", "in/rgb16.png --layout zoomify --tile 32 --suffix .png --out z"),
    Row("zoomify-grey-jpeg", "in/grey.png --layout zoomify --tile 64 --out z"),
    Row("zoomify-zip", "in/rgb.bmp --layout zoomify --tile 64 --out z.zip"),
    # IIIF, Image API 2 and 3.
    Row("iiif", "in/rgb.bmp --layout iiif --tile 64 --out i"),
    Row("iiif-defaults", "in/photo.jpg --layout iiif --out i/photo"),
    Row("iiif-id", "in/rgb.bmp --layout iiif --tile 64 --id https://example.org/iiif/ --out i"),
    Row("iiif-onepixel", "in/tiles.tif --layout iiif --tile 64 --depth onepixel --out i"),
    Row("iiif-tar", "in/strips.tif --layout iiif --tile 64 --out i.tar"),
    Row("iiif3", "in/rgb.bmp --layout iiif3 --tile 64 --out i"),
    Row("iiif3-one", "in/rgb.bmp --layout iiif3 --tile 64 --depth one --out i"),
    Row("iiif3-png-rgba", "in/rgba.png --layout iiif3 --tile 64 --suffix .png --out i"),
    *shares("iiif3-shard", "in/rgb.bmp --layout iiif3 --tile 32 --out i", 3),
    Row("iiif3-zip", "in/photo.jpg --layout iiif3 --tile 64 --id https://tiles.example/x --out i.zip --jobs 3"),
]


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            h.update(block)
    return h.hexdigest()


def fixture_names():
    return sorted(os.listdir(FIXTURES))


def archive_lines(path, rel):
    """One line per entry, in the archive's own order."""
    try:
        return read_archive(path, rel)
    except Exception as error:  # a damaged archive is a difference to show, not a crash
        return ["entry %s! unreadable: %s" % (rel, error)]


def read_archive(path, rel):
    lines = []
    lower = rel.lower()
    if lower.endswith(".zip"):
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                try:
                    data = z.read(info)
                except Exception as error:  # a wrong CRC, a broken deflate stream
                    lines.append("entry %s!%s unreadable: %s" % (rel, info.filename, error))
                    continue
                lines.append(
                    "entry %s!%s size=%d sha256=%s method=%d time=%s attr=%08x crc=%08x"
                    % (rel, info.filename, len(data), hashlib.sha256(data).hexdigest(),
                       info.compress_type, "-".join(str(v) for v in info.date_time),
                       info.external_attr, info.CRC)
                )
    elif lower.endswith(".tar"):
        with tarfile.open(path) as t:
            for member in t.getmembers():
                digest = "-"
                if member.isfile():
                    digest = hashlib.sha256(t.extractfile(member).read()).hexdigest()
                lines.append(
                    "entry %s!%s size=%d sha256=%s type=%s mode=%04o owner=%d:%d(%s:%s) mtime=%d"
                    % (rel, member.name, member.size, digest, member.type.decode(), member.mode,
                       member.uid, member.gid, member.uname, member.gname, member.mtime)
                )
    return lines


def run_row(cut, row, folder, force_jobs):
    """Runs one row in a fresh folder; gives the lines that describe what it did."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "in"))
    inputs = {}
    for name in fixture_names():
        shutil.copyfile(os.path.join(FIXTURES, name), os.path.join(folder, "in", name))
        inputs["in/" + name] = sha256_file(os.path.join(FIXTURES, name))
    for name, text in row.files.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
        inputs[name] = sha256_file(os.path.join(folder, name))

    args = list(row.args)
    if force_jobs is not None:
        if "--jobs" in args:
            args[args.index("--jobs") + 1] = str(force_jobs)
        else:
            args += ["--jobs", str(force_jobs)]
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    env["LC_ALL"] = "C.UTF-8"
    env.update(row.env)
    started = time.monotonic()
    done = subprocess.run(
        [cut] + args,
        cwd=folder,
        env=env,
        input=(row.stdin or "").encode(),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        umask=0o022,
        timeout=300,
    )
    seconds = time.monotonic() - started

    lines = ["args " + shlex.join(row.args)]
    lines += ["env %s=%s" % kv for kv in sorted(row.env.items())]
    if row.stdin is not None:
        lines.append("stdin " + repr(row.stdin))
    lines.append("status %d" % done.returncode)
    lines.append("stdout sha256=%s bytes=%d" % (hashlib.sha256(done.stdout).hexdigest(), len(done.stdout)))
    lines += [("| " + text).rstrip() for text in done.stdout.decode("utf-8", "replace").splitlines()]

    written = []
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        rel_top = os.path.relpath(top, folder)
        if not dirs and not files:
            written.append("emptydir %s/" % rel_top)
        for name in files:
            path = os.path.join(top, name)
            rel = os.path.normpath(os.path.join(rel_top, name))
            if os.path.islink(path):
                written.append("link %s -> %s" % (rel, os.readlink(path)))
                continue
            digest = sha256_file(path)
            if inputs.get(rel) == digest:
                continue  # a picture or a list, as laid there
            st = os.stat(path)
            written.append("file %s mode=%04o size=%d sha256=%s" % (rel, st.st_mode & 0o7777, st.st_size, digest))
            written += archive_lines(path, rel)
    # Files by path; an archive's entries stay in its order under it.
    blocks = []
    for line in written:
        if line.startswith("entry "):
            blocks[-1][1].append(line)
        else:
            blocks.append((line.split(" ")[1], [line]))
    for _, block in sorted(blocks, key=lambda b: b[0]):
        lines += block
    return lines, done.stderr.decode("utf-8", "replace"), seconds


def folder_of(row):
    """A row that must write what another writes runs in that row's folder: the absolute paths
    in its manifests and plans are then the same too."""
    return os.path.join(ROOT, row.same_as or row.name)


def run_rows(cut, rows, workers, force_jobs):
    """Runs the rows side by side, each in its own folder; the rows that must write what
    another writes run after it, one after the other in its folder."""
    results = {}
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        first = {r.name: pool.submit(run_row, cut, r, folder_of(r), force_jobs) for r in rows if not r.same_as}
        results.update((name, future.result()) for name, future in first.items())

        def again(group):
            return [(r.name, run_row(cut, r, folder_of(r), force_jobs)) for r in group]

        groups = {}
        for r in rows:
            if r.same_as:
                groups.setdefault(r.same_as, []).append(r)
        for future in [pool.submit(again, group) for group in groups.values()]:
            results.update(future.result())
    return results


def read_expected():
    fixtures, rows, current = {}, {}, None
    with open(EXPECTED) as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("fixture "):
                _, digest, name = line.split(" ", 2)
                fixtures[name] = digest
            elif line.startswith("row "):
                current = line[4:]
                rows[current] = []
            elif line.startswith("  "):
                rows[current].append(line[2:])
            else:
                raise SystemExit("%s: cannot read the line %r" % (EXPECTED, line))
    return fixtures, rows


def write_expected(results):
    with open(EXPECTED, "w") as f:
        f.write(
            "# What each row of tests/regression/cut_table.py writes, made by `cut_table.py\n"
            "# PARKETON_CUT --regenerate`: only for a deliberate change of the output, never to\n"
            "# make a failure go away. Rows run in %s/ROW (absolute paths in manifests\n"
            "# and plans are those). Files are sorted by path; an archive's entries follow it in\n"
            "# the archive's order.\n" % ROOT
        )
        for name in fixture_names():
            f.write("fixture %s %s\n" % (sha256_file(os.path.join(FIXTURES, name)), name))
        for row in ROWS:
            f.write("\nrow %s\n" % row.name)
            for line in results[row.name][0]:
                f.write("  %s\n" % line)


def keyed(lines):
    """Lines by what they describe: a file or an entry by its path, the rest by their word."""
    out = {}
    for line in lines:
        word, _, rest = line.partition(" ")
        if word in ("file", "entry", "link", "emptydir"):
            key = word + " " + rest.split(" ")[0]
        elif word == "|":
            key = "stdout text"
            out[key] = out.get(key, "") + line + "\n"
            continue
        else:
            key = word
        out[key] = line
    return out


def describe_difference(expected, actual):
    want, got = keyed(expected), keyed(actual)
    notes = []
    for key in sorted(set(want) | set(got)):
        if key not in got:
            notes.append("  missing   " + want[key].rstrip("\n").replace("\n", "\n            "))
        elif key not in want:
            notes.append("  unexpected " + got[key].rstrip("\n").replace("\n", "\n            "))
        elif want[key] != got[key]:
            notes.append("  differs   expected " + want[key].rstrip("\n").replace("\n", "\n            "))
            notes.append("            got      " + got[key].rstrip("\n").replace("\n", "\n            "))
    if not notes and expected != actual:
        notes.append("  the same lines in another order")
    return notes


def outputs_only(lines):
    return [l for l in lines if l.split(" ")[0] in ("status", "stdout", "|", "file", "entry", "link", "emptydir")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("cut", help="the parketon-cut to run")
    parser.add_argument("--regenerate", action="store_true", help="rewrite cut_table.expected")
    parser.add_argument("--only", action="append", default=[], metavar="GLOB", help="rows to run")
    parser.add_argument("--force-jobs", type=int, metavar="N", help="every row with --jobs N")
    parser.add_argument("--repeat", type=int, default=1, metavar="N", help="run the table N times")
    parser.add_argument("--workers", type=int, default=min(4, max(2, os.cpu_count() or 2)),
                        metavar="N", help="rows run side by side")
    parser.add_argument("--keep", action="store_true", help="keep every row's folder")
    options = parser.parse_args()
    cut = os.path.abspath(options.cut)

    names = [row.name for row in ROWS]
    assert len(set(names)) == len(names), "two rows of one name"
    rows = [r for r in ROWS if not options.only or any(fnmatch.fnmatch(r.name, g) for g in options.only)]
    if options.regenerate and (rows != ROWS or options.force_jobs is not None or options.repeat != 1):
        raise SystemExit("--regenerate runs the whole table once, as it is")
    if not rows:
        raise SystemExit("no row matches --only")

    os.makedirs(ROOT, exist_ok=True)
    if os.path.realpath(ROOT) != ROOT:
        raise SystemExit("%s must be a real folder, not a link: the digests hold its path" % ROOT)
    lock = open(ROOT + ".lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    for name in os.listdir(ROOT):  # what an earlier run kept
        shutil.rmtree(os.path.join(ROOT, name), ignore_errors=True)

    if not options.regenerate:
        want_fixtures, want_rows = read_expected()
        have = {n: sha256_file(os.path.join(FIXTURES, n)) for n in fixture_names()}
        if have != want_fixtures:
            print("The fixtures differ from those the expected digests were made from:")
            for n in sorted(set(have) | set(want_fixtures)):
                if have.get(n) != want_fixtures.get(n):
                    print("  %s: expected %s, have %s" % (n, want_fixtures.get(n), have.get(n)))
            print("0 passed, %d failed" % len(rows))
            return 1
        stale = sorted(set(want_rows) - set(names))
        if stale:
            print("cut_table.expected has rows that the table no longer has: " + ", ".join(stale))
            print("0 passed, %d failed" % len(rows))
            return 1

    started = time.monotonic()
    passed = failed = 0
    slowest = []
    kept = set()
    for round_ in range(options.repeat):
        results = run_rows(cut, rows, options.workers, options.force_jobs)
        if options.regenerate:
            write_expected(results)
            print("Wrote %s: %d rows." % (EXPECTED, len(rows)))
            for row in rows:
                shutil.rmtree(folder_of(row), ignore_errors=True)
            return 0
        for row in rows:
            lines, stderr, seconds = results[row.name]
            slowest.append((seconds, row.name))
            problems = []
            expected = want_rows.get(row.name)
            if expected is None:
                problems.append("  no expected result: a new row? (--regenerate, then read the diff)")
            elif lines != expected:
                problems += describe_difference(expected, lines)
            if row.same_as and row.same_as in results:
                if outputs_only(lines) != outputs_only(results[row.same_as][0]):
                    problems.append("  does not write what row %s writes" % row.same_as)
            if problems:
                failed += 1
                print("FAIL %s (round %d): parketon-cut %s" % (row.name, round_ + 1, shlex.join(row.args)))
                print("\n".join(problems))
                if stderr.strip():
                    print("  standard error:\n    " + stderr.strip().replace("\n", "\n    "))
                print("  its folder is kept (as the last row run there left it): %s" % folder_of(row))
                kept.add(folder_of(row))
            else:
                passed += 1
        for row in rows:
            if not options.keep and folder_of(row) not in kept:
                shutil.rmtree(folder_of(row), ignore_errors=True)
    slowest.sort(reverse=True)
    print("%d rows in %.1f s; slowest: %s" % (
        len(rows) * options.repeat, time.monotonic() - started,
        ", ".join("%s %.2f s" % (n, s) for s, n in slowest[:3])))
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
