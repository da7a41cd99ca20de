#!/bin/sh
# Peak memory of parketon-cut and parketon-join --verify on 60000 x 60000 pictures (10.8 GB of
# pixels each): a PNG, a baseline JPEG and a tiled BigTIFF. Each is cut into 256 x 256 BMP tiles
# (55,225 files, 10.8 GB: the quickest tiles to write, and ones --verify compares exactly) with
# a manifest, then parketon-join --verify compares every tile with the picture. Wall time,
# processor time and peak resident memory come from /usr/bin/time -v; the cut must stay at or
# under BENCH_LIMIT_MB (default 256) and the verify must pass.
#
#   bench/stream/huge.sh [BUILD_DIR] [PICTURE_DIR]
#     BUILD_DIR    default build/default (build parketon-cut and parketon-join there first)
#     PICTURE_DIR  where the pictures are kept between runs (default /tmp/parketon-huge); they
#                  are made there with libvips when missing, about 3 GB in all
#   BENCH_SIZE="60000 60000"   the pictures' width and height (a multiple of 7500 each)
#   BENCH_FORMATS="png jpg tif"   which pictures to run
#   BENCH_LIMIT_MB=256
#
# The output needs about 11 GB of free space beside the pictures; each run writes into a fresh
# folder and removes it.
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/default}
PICS=${2:-${TMPDIR:-/tmp}/parketon-huge}
CUT=$BUILD/bin/parketon-cut
JOIN=$BUILD/bin/parketon-join
set -- ${BENCH_SIZE:-60000 60000}
WIDTH=$1 HEIGHT=$2
LIMIT=${BENCH_LIMIT_MB:-256}
for tool in "$CUT" "$JOIN"; do
  [ -x "$tool" ] || { echo "missing $tool: cmake --build $BUILD --target parketon-cut parketon-join" >&2; exit 2; }
done
command -v vips > /dev/null || { echo "missing vips (Debian libvips-tools)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian time)" >&2; exit 2; }
[ $((WIDTH % 7500)) -eq 0 ] && [ $((HEIGHT % 7500)) -eq 0 ] || { echo "BENCH_SIZE: multiples of 7500" >&2; exit 2; }

mkdir -p "$PICS"
STEM=$PICS/huge-${WIDTH}x$HEIGHT

# The pattern: a 7500 x 7500 block, repeated. Its red and green are ramps across and down the
# block and its blue is Perlin noise, so every pixel of the block differs from its neighbours'
# places; 7500 is no multiple of 256, so no two 256 x 256 tiles of a row or a column hold the same
# pixels (they would repeat only 1875 tiles apart), and a tile written in the wrong place fails
# the verify. vips makes the block once and streams the repeats into each file. The TIFF's tiles
# are zstd at level 1: libvips deflates TIFF tiles at one fixed level, about 40 MB/s of pixels on
# one core here, 5 minutes of processor time for this picture; zstd takes a sixth of that.
make_pictures() {
  block=$PICS/block.v
  if [ ! -f "$block" ]; then
    vips grey "$PICS/r.v" 7500 7500 --uchar
    vips rot "$PICS/r.v" "$PICS/g.v" d90
    vips perlin "$PICS/b.v" 7500 7500 --cell-size 97 --uchar --seed 21
    vips bandjoin "$PICS/r.v $PICS/g.v $PICS/b.v" "$block"
    rm -f "$PICS/r.v" "$PICS/g.v" "$PICS/b.v"
  fi
  across=$((WIDTH / 7500)) down=$((HEIGHT / 7500))
  for f in $FORMATS; do
    pic=$STEM.$f
    [ -f "$pic" ] && continue
    echo "making $pic"
    case $f in
      png) vips replicate "$block" "$pic.part.png[compression=1]" $across $down ;;
      jpg) vips replicate "$block" "$pic.part.jpg[Q=90]" $across $down ;;
      tif) vips replicate "$block" "$pic.part.tif[tile,tile-width=256,tile-height=256,compression=zstd,level=1,bigtiff]" $across $down ;;
      *) echo "unknown format $f (png, jpg, tif)" >&2; exit 2 ;;
    esac
    mv "$pic.part.$f" "$pic"
  done
}

FORMATS=${BENCH_FORMATS:-png jpg tif}
make_pictures

WORK=$(mktemp -d "$PICS/run.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
failures=0

# measure LABEL LOG COMMAND...: runs COMMAND under GNU time; prints its wall time, processor
# time and peak memory; returns the command's status.
measure() {
  label=$1 log=$2
  shift 2
  status=0
  /usr/bin/time -v "$@" > "$log.out" 2> "$log" || status=$?
  awk -v label="$label" -v status=$status '
    /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); wall = (n == 3) ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2] }
    /User time/ { cpu += $NF } /System time/ { cpu += $NF }
    /Maximum resident set size/ { rss = $NF / 1024 }
    END { printf "  %-24s %8.1f s wall %8.1f s cpu %7.1f MB peak  exit %d\n", label, wall, cpu, rss, status }' "$log"
  return $status
}

peak_mb() { awk '/Maximum resident set size/ { printf "%d", $NF / 1024 }' "$1"; }

echo "$WIDTH x $HEIGHT, 256 x 256 BMP tiles, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for f in $FORMATS; do
  pic=$STEM.$f
  out=$WORK/tiles
  echo "$(basename "$pic") ($(stat -c %s "$pic") bytes), load $(cut -d' ' -f1-3 /proc/loadavg)"
  if measure "parketon-cut --jobs 2" "$WORK/cut.log" "$CUT" "$pic" --tile 256 --format bmp --jobs 2 \
    --quiet --manifest "$WORK/m.json" --out "$out"; then
    tiles=$(find "$out" -type f | wc -l)
    echo "    $tiles tiles, $(du -sm "$out" | cut -f1) MB"
    peak=$(peak_mb "$WORK/cut.log")
    if [ "$peak" -gt "$LIMIT" ]; then echo "    FAIL: cut peaked at $peak MB (limit $LIMIT)"; failures=$((failures + 1)); fi
    if measure "parketon-join --verify" "$WORK/join.log" "$JOIN" "$WORK/m.json" --verify "$pic" --quiet; then
      echo "    verify passed"
    else
      echo "    FAIL: verify:"; tail -3 "$WORK/join.log.out" "$WORK/join.log"; failures=$((failures + 1))
    fi
  else
    echo "    FAIL: cut:"; tail -5 "$WORK/cut.log"; failures=$((failures + 1))
  fi
  rm -rf "$out" "$WORK/m.json"
  sync
done
echo "failures: $failures"
[ "$failures" -eq 0 ]
