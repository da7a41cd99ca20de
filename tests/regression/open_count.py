#!/usr/bin/python3
"""How many times a cut opens its picture, counted with strace.

    open_count.py PARKETON_CUT

Each row of ROWS is one parketon-cut command on pictures committed in fixtures/, run under
`strace -f -e trace=open,openat,openat2` in a fresh temporary folder; every call that opens a
picture's file, by any thread and whether it succeeds or not, counts. A row fails when the cut
fails, when no open of one of its pictures is seen at all (strace saw nothing: the count would
mean nothing), or when a picture is opened more often than the row's `most`.

`most` is what the program does: once for the picture's header and once for its pixels (once
for a dry run), so that a change that opens the picture more often fails. The
counts are printed for every row. Exits 77 (skipped) when strace is missing or may not trace
here (no ptrace), saying so."""

import os
import re
import shlex
import shutil
import subprocess
import struct
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
# Pictures with colour profiles (their own folder: the cut table digests every file of fixtures/).
COLOUR_FIXTURES = os.path.join(HERE, "..", "colour", "fixtures")
SKIP = 77

# (name, the pictures in fixtures/, the further arguments, the most opens allowed: one number for
# every picture of the row, or one for each)
ROWS = [
    ("flat-bmp", "rgb.bmp", "--out out", 2),
    ("flat-png", "rgba.png", "--tile 64 --format png --out out", 2),
    ("flat-png-16bit-jobs1", "rgb16.png", "--tile 48 --format png --out out --jobs 1", 2),
    ("flat-tiff-strips", "strips.tif", "--out out", 2),
    ("flat-tiff-tiled", "tiles.tif", "--tile 50x40 --out out", 2),
    ("flat-jpeg", "photo.jpg", "--out out", 2),
    ("flat-png-zip", "rgba.png", "--tile 32 --format png --out out.zip", 2),
    ("flat-png-share", "rgba.png", "--tile 32 --format png --out out --shard 1/3", 2),
    ("flat-bmp-rle8", "rle8.bmp", "--out out", 2),
    ("flat-jpeg-progressive", "progressive.jpg", "--out out", 2),
    ("flat-webp", "lossless.webp", "--out out", 2),
    ("batch", "rgb.bmp rgba.png tiles.tif", "--tile 64 --out 'b/{stem}'", 2),
    ("pyramid-dz-bmp", "rgb.bmp", "--layout dz --out out", 2),
    ("pyramid-dz-png", "rgba.png", "--layout dz --suffix .png --out out", 2),
    ("pyramid-iiif-tiff", "tiles.tif", "--layout iiif --tile 64 --out out", 2),
    # Turned by their Exif orientation (applied by default for a pyramid; spooled for 6 and 3).
    ("pyramid-dz-jpeg-turned", "photo-o6.jpg", "--layout dz --out out", 2),
    ("flat-png-turned", "rgba-o3.png", "--format png --orientation apply --out out", 2),
    # The dry run reads the header and opens nothing more.
    # A profile is read with the header: converting, embedding or keeping it opens nothing more.
    ("pyramid-srgb-png", "adobe.png", "--layout dz --suffix .png --out out", 2),
    ("pyramid-srgb-webp", "adobe.webp", "--layout dz --out out", 2),
    ("flat-embed-jpeg", "adobe.jpg", "--format jpg --colour embed --out out", 2),
    ("flat-keep-tiff", "adobe.tif", "--format png --out out", 2),
    ("flat-cmyk-jpeg", "cmyk.jpg", "--format png --out out", 2),
    ("dry-run-png", "rgba.png", "--tile 64 --format png --dry-run", 1),
    ("dry-run-tiff-pyramid", "tiles.tif", "--layout dz --dry-run", 1),
]



def exif(orientation):
    """A little-endian Exif block holding only an orientation."""
    return b"II*\0" + struct.pack("<IHHHIHHI", 8, 1, 0x0112, 3, 1, orientation, 0, 0)


def jpeg_with_orientation(source, out, orientation):
    data = open(source, "rb").read()
    app1 = b"Exif\0\0" + exif(orientation)
    open(out, "wb").write(data[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + data[2:])


def png_with_orientation(source, out, orientation):
    data = open(source, "rb").read()
    block = exif(orientation)
    chunk = struct.pack(">I", len(block)) + b"eXIf" + block
    chunk += struct.pack(">I", zlib.crc32(chunk[4:]) & 0xFFFFFFFF)
    after_ihdr = 8 + 25
    open(out, "wb").write(data[:after_ihdr] + chunk + data[after_ihdr:])


# Pictures made from the fixtures for the rows, with an Exif orientation added.
MADE = {
    "photo-o6.jpg": lambda out: jpeg_with_orientation(os.path.join(FIXTURES, "photo.jpg"), out, 6),
    "rgba-o3.png": lambda out: png_with_orientation(os.path.join(FIXTURES, "rgba.png"), out, 3),
}

# A traced call and what it gave: 'PID openat(DIRFD<dir>, "path", FLAGS) = FD<resolved>' (with
# -y) or '= -1 ENOENT (...)'.
CALL = re.compile(r'^\d+\s+(open|openat|openat2)\((?:(?:AT_FDCWD|\d+)(?:<([^>]*)>)?, )?"((?:[^"\\]|\\.)*)"')
RESULT = re.compile(r"= (-?\d+)(?:<([^>]*)>)?")


def opens_of(trace, picture):
    count = 0
    with open(trace) as f:
        for line in f:
            call = CALL.match(line)
            if not call:
                continue
            base, path = call.group(2), call.group(3)
            result = RESULT.search(line, call.end())
            if result and result.group(2):
                opened = result.group(2)
            else:
                opened = os.path.normpath(os.path.join(base or "/", path))
            if os.path.realpath(opened) == picture:
                count += 1
    return count


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: open_count.py PARKETON_CUT")
    cut = os.path.abspath(sys.argv[1])
    strace = shutil.which("strace")
    if not strace:
        print("strace is not installed (scripts/install-deps.sh --tests installs it): skipped")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="parketon-open-count-") as top:
        probe = subprocess.run([strace, "-f", "-qq", "-o", os.devnull, "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            print("strace cannot trace here (%s): skipped" % probe.stderr.strip())
            return SKIP
        # LeakSanitizer cannot run under ptrace: a sanitizer build's cut leaves leaks to the
        # cut table, which runs the same program untraced.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(o for o in (env.get("ASAN_OPTIONS"), "detect_leaks=0") if o)
        failed = 0
        print("%-24s %-15s %6s %6s" % ("row", "picture", "opens", "most"))
        for name, pictures, args, most in ROWS:
            folder = os.path.join(top, name)
            os.makedirs(folder)
            for picture in pictures.split():
                if picture in MADE:
                    MADE[picture](os.path.join(folder, picture))
                    continue
                source = os.path.join(FIXTURES, picture)
                if not os.path.exists(source):
                    source = os.path.join(COLOUR_FIXTURES, picture)
                shutil.copyfile(source, os.path.join(folder, picture))
            trace = os.path.join(folder, "trace.txt")
            done = subprocess.run(
                [strace, "-f", "-qq", "-y", "-e", "trace=open,openat,openat2", "-o", trace, cut]
                + pictures.split()
                + shlex.split(args),
                cwd=folder,
                env=env,
                capture_output=True,
                text=True,
                timeout=300,
            )
            problems = []
            if done.returncode != 0:
                problems.append("the cut failed (status %d): %s" % (done.returncode, done.stderr.strip()))
            for picture in pictures.split():
                count = opens_of(trace, os.path.realpath(os.path.join(folder, picture)))
                allowed = most[picture] if isinstance(most, dict) else most
                problem = None
                if count == 0:
                    problem = "no open of the picture was seen"
                elif count > allowed:
                    problem = "opened %d times, more than the %d allowed" % (count, allowed)
                print("%-24s %-15s %6d %6d%s" % (name, picture, count, allowed, "  FAIL: " + problem if problem else ""))
                problems += [problem] if problem else []
            if done.returncode != 0:
                print("  FAIL: " + problems[0])
            failed += bool(problems)
    print("%d passed, %d failed" % (len(ROWS) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
