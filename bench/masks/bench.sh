#!/bin/sh
# What masks add to a cut: a 10000 x 10000 JPEG into 512 x 512 JPEG tiles with a 20 % overlap
# and the shift edge, into one tar, without a mask, with a palette mask of the picture's size,
# and with that mask and a foreground share; wall time and peak RSS, the best of the rounds.
#
#   bench/masks/bench.sh [BUILD_DIR]   (default build/default; build parketon-cut there first)
#   BENCH_ROUNDS=N sets the rounds (default 3). The pictures are made with the system's Pillow.
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/default}
CUT=$BUILD/bin/parketon-cut
[ -x "$CUT" ] || { echo "missing $CUT: cmake --build $BUILD --target parketon-cut" >&2; exit 2; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/parketon-mask-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
SIDE=10000
/usr/bin/python3 - "$WORK" $SIDE <<'PY'
import sys
import numpy as np
from PIL import Image
work, side = sys.argv[1], int(sys.argv[2])
y, x = np.mgrid[0:side, 0:side]
rgb = np.dstack([(x // 7) % 256, (y // 5) % 256, ((x + y) // 11) % 256]).astype(np.uint8)
Image.fromarray(rgb).save(f"{work}/picture.jpg", quality=85)
classes = Image.fromarray((((x // 600) + (y // 450)) % 7).astype(np.uint8), "P")
classes.putpalette([v for k in range(7) for v in (k * 30, 255 - k * 30, 40 * k % 256)])
classes.save(f"{work}/classes.png")
PY
echo "picture: $SIDE x $SIDE JPEG; mask: $SIDE x $SIDE 7-colour (4-bit) palette PNG; tiles 512, 20% overlap, shift"
COMMON="$WORK/picture.jpg --tile 512 --overlap 20% --edge shift --format jpg --quiet --jobs 3"
ROUNDS=${BENCH_ROUNDS:-3}
for name in plain mask foreground; do
  case $name in
    plain) extra= ;;
    mask) extra="--mask classes=$WORK/classes.png" ;;
    foreground) extra="--mask classes=$WORK/classes.png --foreground classes=1,2 --manifest $WORK/m.json" ;;
  esac
  best=
  round=1
  while [ $round -le "$ROUNDS" ]; do
    rm -f "$WORK/out.tar"
    /usr/bin/time -f '%e %M' -o "$WORK/time" $CUT $COMMON $extra --out "$WORK/out.tar"
    read -r secs kb < "$WORK/time"
    if [ -z "$best" ] || [ "$(echo "$secs < $best" | bc)" = 1 ]; then best=$secs; bestkb=$kb; fi
    round=$((round + 1))
  done
  printf '%-11s %6s s  %7s MB peak  %s\n' "$name" "$best" "$((bestkb / 1024))" "$(du -h "$WORK/out.tar" | cut -f1)"
done
