#!/bin/sh
# What one COCO file per split adds to a batch's cut: two 8000 x 8000 PNGs with 100,000
# polygons each, 128 x 128 BMP tiles with a 20 % overlap, the tiles drawn into two splits,
# with the labels read but no label file written, then with --write-labels coco; wall
# time and peak RSS, the best of the rounds, and the COCO files' size.
#
#   bench/coco/bench.sh [BUILD_DIR]   (default build/default; build parketon-cut there first)
#   BENCH_ROUNDS=N sets the rounds (default 3). The pictures are made with the system's Pillow.
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/default}
CUT=$BUILD/bin/parketon-cut
[ -x "$CUT" ] || { echo "missing $CUT: cmake --build $BUILD --target parketon-cut" >&2; exit 2; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/parketon-coco-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
/usr/bin/python3 - "$WORK" <<'PY'
import json, random, sys
from PIL import Image
work = sys.argv[1]
rng = random.Random(1)
annotations = []
for image, name in ((1, "a"), (2, "b")):
    Image.new("RGB", (8000, 8000), (90, 120, 30)).save(f"{work}/{name}.png", compress_level=1)
    for _ in range(100000):
        x, y, r = rng.uniform(0, 7990), rng.uniform(0, 7990), rng.uniform(3, 30)
        annotations.append({"id": len(annotations) + 1, "image_id": image, "category_id": 1,
                            "segmentation": [[x - r, y, x, y - r, x + r, y, x, y + r]]})
with open(f"{work}/labels.json", "w") as f:
    json.dump({"images": [{"id": 1, "file_name": "a.png"}, {"id": 2, "file_name": "b.png"}],
               "categories": [{"id": 1, "name": "c"}], "annotations": annotations}, f)
PY
COMMON="$WORK/a.png $WORK/b.png --tile 128 --overlap 20% --format bmp --quiet --jobs 6
  --labels $WORK/labels.json --splits train=0.8,val=0.2 --split-by tile"
ROUNDS=${BENCH_ROUNDS:-3}
for name in labels coco; do
  case $name in
    labels) extra= ;;
    coco) extra="--write-labels coco" ;;
  esac
  best=
  round=1
  while [ $round -le "$ROUNDS" ]; do
    rm -rf "$WORK/out"
    /usr/bin/time -f '%e %M' -o "$WORK/time" $CUT $COMMON $extra --out "$WORK/out/{stem}"
    read -r secs kb < "$WORK/time"
    if [ -z "$best" ] || [ "$(echo "$secs < $best" | bc)" = 1 ]; then best=$secs; bestkb=$kb; fi
    round=$((round + 1))
  done
  size=$(du -sh "$WORK/out/labels" 2>/dev/null | cut -f1 || true)
  printf '%-7s %6s s  %7s MB peak  %s\n' "$name" "$best" "$((bestkb / 1024))" "${size:--}"
done
