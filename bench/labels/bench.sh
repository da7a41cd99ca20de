#!/usr/bin/env bash
# Labels: wall time and peak RSS of parketon-cut --labels.
#   1. against slicer.py (Pillow + shapely's STRtree, the same rule) on a picture it can hold:
#      a 16000 x 16000 JPEG with 40,000 polygons, 512 tiles, overlap 102, JPEG tiles, COCO labels;
#   2. the cost of labels: a 30000 x 30000 JPEG with 100,000 polygons, 512 tiles, overlap 102,
#      cut with and without --labels (--write-labels coco), and with labels and one mask (a
#      palette PNG a quarter of the picture's size); peak RSS against 256 MB + 256 bytes an
#      annotation.
# The pictures are photo-like noise made by vips, kept in BENCH_PICTURES (default: a scratch
# folder, removed). Needs vips, GNU time and the system Python with Pillow and shapely.
#   bench/labels/bench.sh [BUILD_DIR]   BENCH_CASES="slicer cost"; BENCH_JOBS=N (default 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
cut=$build/bin/parketon-cut
here=$root/bench/labels
[[ -x $cut ]] || { echo "missing $cut" >&2; exit 2; }
command -v vips >/dev/null || { echo "vips not found: apt-get install libvips-tools" >&2; exit 2; }
cases=${BENCH_CASES:-slicer cost}
jobs=${BENCH_JOBS:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/parketon-labels-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
pics=${BENCH_PICTURES:-$work}
mkdir -p "$pics"

# picture W H OUT: photo-like noise, saved as a baseline JPEG.
picture() {
  [[ -f $3 ]] && return
  vips gaussnoise "$work/n.v" "$1" "$2" --sigma 40
  vips gaussblur "$work/n.v" "$work/b.v" 1.5
  vips cast "$work/b.v" "$work/c.v" uchar
  vips bandjoin "$work/c.v $work/c.v $work/c.v" "$3[Q=85]"
  rm -f "$work"/[nbc].v
}

# run NAME COMMAND...: one run into a fresh $work/out; prints wall seconds, processor seconds
# (user + system) and peak RSS in MB.
run() {
  local name=$1
  shift
  rm -rf "$work/out"
  /usr/bin/time -f "%e %M %U %S" -o "$work/t" "$@" >/dev/null 2>"$work/err" ||
    { echo "$name failed:"; tail -5 "$work/err"; exit 1; }
  read -r wall rss user sys <"$work/t"
  printf "%-28s wall %7.2f s  cpu %7.2f s  peak RSS %7.1f MB  annotations %s\n" "$name" \
    "$wall" "$(echo "$user + $sys" | bc -l)" \
    "$(echo "$rss / 1024" | bc -l)" \
    "$(/usr/bin/python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))['annotations']))" \
      "$work/out/labels/coco.json" 2>/dev/null || echo -)"
}

for case in $cases; do
  case $case in
    slicer)
      picture 16000 16000 "$pics/slicer16.jpg"
      /usr/bin/python3 "$here/make_labels.py" slicer16.jpg 16000 16000 40000 "$work/slicer.json"
      run "slicer.py" /usr/bin/python3 "$here/slicer.py" "$pics/slicer16.jpg" "$work/slicer.json" \
        512 102 0.1 "$work/out"
      run "parketon-cut --labels" "$cut" "$pics/slicer16.jpg" --tile 512 --overlap 102 \
        --format jpg --labels "$work/slicer.json" --write-labels coco --out "$work/out" \
        --jobs "$jobs" --quiet
      ;;
    cost)
      picture 30000 30000 "$pics/big.jpg"
      /usr/bin/python3 "$here/make_labels.py" big.jpg 30000 30000 100000 "$work/big.json"
      run "parketon-cut (no labels)" "$cut" "$pics/big.jpg" --tile 512 --overlap 102 \
        --format jpg --out "$work/out" --jobs "$jobs" --quiet
      run "parketon-cut --labels" "$cut" "$pics/big.jpg" --tile 512 --overlap 102 \
        --format jpg --labels "$work/big.json" --write-labels coco --out "$work/out" \
        --jobs "$jobs" --quiet
      # And one mask beside it: a palette mask a quarter of the picture's size on each axis
      # (enlarged four times), blobs of three classes.
      /usr/bin/python3 - "$work/big-mask.png" <<'PY'
import sys
import numpy as np
from PIL import Image
rng = np.random.default_rng(30000)
coarse = rng.integers(0, 3, (75, 75), dtype=np.uint8)
mask = Image.fromarray(np.kron(coarse, np.ones((100, 100), np.uint8)), mode="P")
mask.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0])
mask.save(sys.argv[1])
PY
      run "parketon-cut --labels --mask" "$cut" "$pics/big.jpg" --tile 512 --overlap 102 \
        --format jpg --labels "$work/big.json" --write-labels coco --mask "m=$work/big-mask.png" \
        --out "$work/out" --jobs "$jobs" --quiet
      echo "peak RSS limit: $(echo "(256 * 1048576 + 256 * 100000) / 1048576" | bc -l | cut -c1-6) MB"
      ;;
  esac
done
uptime
