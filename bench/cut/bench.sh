#!/bin/sh
# Times parketon-cut against ImageMagick and a plain file-writing baseline on one photo-like
# 8000 x 6000 24-bit BMP cut into 44 x 44 tiles (24,934 files).
#
#   bench/cut/bench.sh [BUILD_DIR]      (default: build/default; build parketon-cut and
#                                        parketon_cut_bench_tool there first)
#   BENCH_IMAGEMAGICK=0 skips ImageMagick, which takes a minute or two.
#
# Every run writes into a fresh folder of a new scratch folder, removed at the end.
# BENCH_REPEAT=N sets the runs per contender (default 3; ImageMagick runs once).
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/default}
CUT=$BUILD/bin/parketon-cut
TOOL=$BUILD/bin/parketon_cut_bench_tool
WIDTH=8000 HEIGHT=6000 TILE=44
for f in "$CUT" "$TOOL"; do
  [ -x "$f" ] || { echo "missing $f: cmake --build $BUILD --target parketon-cut parketon_cut_bench_tool" >&2; exit 2; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/parketon-cut-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
"$TOOL" picture "$WORK/photo.bmp" $WIDTH $HEIGHT
TILES=$(( ((WIDTH + TILE - 1) / TILE) * ((HEIGHT + TILE - 1) / TILE) ))
echo "picture: $WIDTH x $HEIGHT 24-bit BMP, tiles: $TILE x $TILE, files: $TILES"
# Read the picture once so that every contender finds it in the page cache.
cat "$WORK/photo.bmp" > /dev/null

RESULTS=$WORK/results
: > "$RESULTS"
REPEAT=${BENCH_REPEAT:-3}
# run NAME COMMAND... (the command writes into $OUT): REPEAT timed runs, each into a fresh
# folder; the best time counts (the machine is shared, so slower runs measure the neighbours),
# and the highest peak memory.
run() {
  name=$1; shift
  best=""; peak=0; i=0
  while [ $i -lt "$REPEAT" ]; do
    i=$((i + 1))
    OUT=$WORK/$name-$i; export OUT
    mkdir "$OUT"
    sync
    /usr/bin/time -f '%e %M' -o "$WORK/time" sh -c "exec $*" > /dev/null
    written=$(find "$OUT" -type f | wc -l)
    [ "$written" -eq "$TILES" ] || echo "  $name wrote $written files, not $TILES" >&2
    read -r secs kb < "$WORK/time"
    best=$(awk -v a="$best" -v b="$secs" 'BEGIN { print (a == "" || b < a) ? b : a }')
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  awk -v n="$name" -v s="$best" -v kb="$peak" -v t="$TILES" -v r="$REPEAT" 'BEGIN {
    if (s <= 0) s = 0.01
    printf "%-16s %7.2f s %9.0f tiles/s %7.1f MB peak  (best of %d)\n", n, s, t / s, kb / 1024, r }'
  echo "$name $best $peak" >> "$RESULTS"
}

export TOOL CUT WORK TILE TILES
run baseline        '"$TOOL" baseline "$OUT" $TILE $TILE $TILES'
run baseline-atomic '"$TOOL" atomic "$OUT" $TILE $TILE $TILES'
run cut-jobs-1      '"$CUT" "$WORK/photo.bmp" --jobs 1 --quiet --out "$OUT"'
run cut-jobs-2      '"$CUT" "$WORK/photo.bmp" --jobs 2 --quiet --out "$OUT"'
if [ "${BENCH_IMAGEMAGICK:-1}" != 0 ]; then
  REPEAT=1 run imagemagick 'convert "$WORK/photo.bmp" -crop ${TILE}x${TILE} +repage -background black -extent ${TILE}x${TILE} "$OUT/%d.bmp"'
fi

diff -rq "$WORK/cut-jobs-1-1" "$WORK/cut-jobs-2-1" > /dev/null || echo "  --jobs 1 and --jobs 2 wrote different files" >&2

awk -v t="$TILES" '
  { secs[$1] = ($2 > 0 ? $2 : 0.01); mem[$1] = $3 }
  END {
    base = t / secs["baseline"]
    printf "\nbaseline with temporary file and rename / plain baseline: %5.0f %%\n", 100 * secs["baseline"] / secs["baseline-atomic"]
    printf "cut --jobs 1 / baseline: %5.0f %%  (target >= 75 %%)\n", 100 * (t / secs["cut-jobs-1"]) / base
    printf "cut --jobs 2 / baseline: %5.0f %%  (target >= 120 %%)\n", 100 * (t / secs["cut-jobs-2"]) / base
    if ("imagemagick" in secs) {
      printf "cut --jobs 1 / ImageMagick: %5.1f x  (target >= 40 x)\n", secs["imagemagick"] / secs["cut-jobs-1"]
      printf "cut --jobs 2 / ImageMagick: %5.1f x\n", secs["imagemagick"] / secs["cut-jobs-2"]
    }
    printf "peak memory, cut --jobs 1: %.1f MB, --jobs 2: %.1f MB  (target < 64 MB)\n", mem["cut-jobs-1"] / 1024, mem["cut-jobs-2"] / 1024
  }' "$RESULTS"
