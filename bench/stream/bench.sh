#!/bin/sh
# Peak memory and time of parketon-cut on large PNG, baseline JPEG and tiled TIFF pictures, cut
# into 256 x 256 PNG tiles with --jobs 2, against libvips (`vips dzsave --depth one --layout
# google --tile-size 256 --overlap 0 --suffix .png`) on the same pictures in the same run.
# Peak resident memory comes from /usr/bin/time -v. Every run writes into a fresh folder.
#
#   bench/stream/bench.sh [BUILD_DIR] [OTHER_CUT]
#     BUILD_DIR   default build/default (build parketon-cut there first)
#     OTHER_CUT   another parketon-cut to time beside it (an older build, say)
#   BENCH_SIZE="16000 12000"   the picture's width and height
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/default}
CUT=$BUILD/bin/parketon-cut
OTHER=${2:-}
set -- ${BENCH_SIZE:-16000 12000}
WIDTH=$1 HEIGHT=$2
[ -x "$CUT" ] || { echo "missing $CUT: cmake --build $BUILD --target parketon-cut" >&2; exit 2; }
command -v vips > /dev/null || { echo "missing vips (Debian libvips-tools)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian time)" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/parketon-stream-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# A photo-like pattern: concentric rings with noise, three bands.
vips zone "$WORK/zone.v" "$WIDTH" "$HEIGHT"
vips linear "$WORK/zone.v" "$WORK/ring.v" 100 128 --uchar
vips gaussnoise "$WORK/noise.v" "$WIDTH" "$HEIGHT" --sigma 8 --mean 0
vips add "$WORK/ring.v" "$WORK/noise.v" "$WORK/sum.v"
vips cast "$WORK/sum.v" "$WORK/grain.v" uchar
vips bandjoin "$WORK/grain.v $WORK/ring.v $WORK/grain.v" "$WORK/pic.v"
vips pngsave "$WORK/pic.v" "$WORK/p.png" --compression 6
vips jpegsave "$WORK/pic.v" "$WORK/p.jpg" --Q 90
vips tiffsave "$WORK/pic.v" "$WORK/p.tif" --tile --tile-width 256 --tile-height 256 --compression deflate
rm -f "$WORK"/*.v
echo "pictures: $WIDTH x $HEIGHT, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

run=0
# measure LABEL COMMAND...: wall seconds, processor seconds and peak RSS of one run.
measure() {
  label=$1; shift
  run=$((run + 1))
  out=$WORK/out$run
  log=$WORK/time$run
  /usr/bin/time -v "$@" "$out" > /dev/null 2> "$log" || { echo "$label failed:"; tail -5 "$log"; return; }
  awk -v label="$label" -v tiles="$(find "$out" -type f | wc -l)" '
    /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); wall = (n == 3) ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2] }
    /User time/ { cpu += $NF } /System time/ { cpu += $NF }
    /Maximum resident set size/ { rss = $NF / 1024 }
    END { printf "  %-26s %7.1f s wall %7.1f s cpu %7.0f MB peak  %d tiles\n", label, wall, cpu, rss, tiles }' "$log"
  rm -rf "$out"
}

# Each command takes its output folder as its last word.
CUTARGS="--tile 256 --format png --jobs 2 --quiet --out"
DZARGS="--depth one --layout google --tile-size 256 --overlap 0 --suffix .png"

for pic in p.png p.jpg p.tif; do
  echo "$pic ($(stat -c %s "$WORK/$pic") bytes)"
  cat "$WORK/$pic" > /dev/null  # into the page cache for everyone
  measure "parketon-cut" "$CUT" "$WORK/$pic" $CUTARGS
  if [ -n "$OTHER" ]; then measure "other parketon-cut" "$OTHER" "$WORK/$pic" $CUTARGS; fi
  measure "vips dzsave" vips dzsave "$WORK/$pic" $DZARGS
done
