#!/bin/sh
# Times parketon-cut against libvips (`vips dzsave`) and a Pillow loop on one photo-like
# 8000 x 6000 24-bit BMP, for PNG 256 x 256, PNG 44 x 44, JPEG 256 x 256 and WebP 256 x 256
# tiles, default settings of each tool, and prints seconds (wall clock and processor time),
# bytes and ratios. On a shared machine the processor seconds are the steadier figure: when
# other work takes the cores, wall time mostly tells how many threads each tool runs.
#
#   bench/codecs/bench.sh [BUILD_DIR]   (default: build/default; build parketon-cut and
#                                        parketon_cut_bench_tool there first)
#   BENCH_ROUNDS=N   rounds (default 1); each contender's best round counts
#   BENCH_ROWS="png:256 jpg:256"   only these rows
#
# Every run writes into a fresh folder of a new scratch folder, removed at the end. The
# contenders of a row take turns, so that a slow spell of the (shared) machine falls on all.
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/default}
CUT=$BUILD/bin/parketon-cut
TOOL=$BUILD/bin/parketon_cut_bench_tool
PILLOW=$ROOT/bench/codecs/pillow_tiles.py
WIDTH=8000 HEIGHT=6000
for f in "$CUT" "$TOOL"; do
  [ -x "$f" ] || { echo "missing $f: cmake --build $BUILD --target parketon-cut parketon_cut_bench_tool" >&2; exit 2; }
done
command -v vips > /dev/null || { echo "missing vips (Debian libvips-tools)" >&2; exit 2; }
/usr/bin/python3 -c 'import PIL' 2> /dev/null || { echo "missing Pillow (Debian python3-pil)" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/parketon-codecs-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
"$TOOL" picture "$WORK/photo.bmp" $WIDTH $HEIGHT
# libvips reads BMP only through ImageMagick; its own format spares it that, so its time is
# tiling and encoding alone.
vips copy "$WORK/photo.bmp" "$WORK/photo.v"
cat "$WORK/photo.bmp" "$WORK/photo.v" > /dev/null  # into the page cache for everyone
echo "picture: $WIDTH x $HEIGHT 24-bit BMP (photo-like), $(nproc) cores"

RESULTS=$WORK/results
: > "$RESULTS"
ROUNDS=${BENCH_ROUNDS:-1}
ROWS=${BENCH_ROWS:-png:256 png:44 jpg:256 webp:256}

# once NAME FORMAT TILE COMMAND... (writing into $OUT): one timed run into a fresh folder,
# appended to $RESULTS as "FORMAT:TILE NAME SECONDS BYTES FILES PEAK_KB CPU_SECONDS".
once() {
  name=$1 format=$2 tile=$3; shift 3
  OUT=$WORK/$name-$format-$tile-$round; export OUT
  mkdir "$OUT"
  sync
  /usr/bin/time -f '%e %M %U %S' -o "$WORK/time" sh -c "exec $*" > /dev/null
  read -r secs kb user sys < "$WORK/time"
  set -- $(find "$OUT" -type f -name "*.$format" -printf '%s\n' | awk '{ s += $1; n++ } END { print s + 0, n + 0 }')
  echo "$format:$tile $name $secs $1 $2 $kb $(echo "$user $sys" | awk '{ print $1 + $2 }')" >> "$RESULTS"
  rm -rf "$OUT"
}

export CUT WORK PILLOW
round=1
while [ $round -le "$ROUNDS" ]; do
  for row in $ROWS; do
    format=${row%%:*} tile=${row#*:}
    export format tile
    once parketon-cut "$format" "$tile" '"$CUT" "$WORK/photo.bmp" --tile $tile --format $format --quiet --out "$OUT"'
    once vips "$format" "$tile" 'vips dzsave "$WORK/photo.v" "$OUT/t" --depth one --tile-size $tile --overlap 0 --suffix .$format'
    once pillow "$format" "$tile" '/usr/bin/python3 "$PILLOW" "$WORK/photo.bmp" "$OUT" $tile $format'
  done
  round=$((round + 1))
done

awk '
  {
    key = $1 " " $2
    if (!(key in secs) || $3 < secs[key]) { secs[key] = ($3 > 0 ? $3 : 0.01); bytes[key] = $4; files[key] = $5 }
    if (!(key in cpu) || $7 < cpu[key]) cpu[key] = ($7 > 0 ? $7 : 0.01)
    if ($6 > mem[key]) mem[key] = $6
    if (!($1 in seen)) { seen[$1] = 1; rows[++n] = $1 }
  }
  END {
    printf "%-9s %-13s %8s %8s %8s %10s %9s\n", "tiles", "tool", "seconds", "cpu s", "files", "MB", "peak MB"
    for (i = 1; i <= n; i++) {
      r = rows[i]
      split("parketon-cut vips pillow", tools, " ")
      for (k = 1; k <= 3; k++) {
        key = r " " tools[k]
        if (key in secs)
          printf "%-9s %-13s %8.2f %8.2f %8d %10.1f %9.1f\n", r, tools[k], secs[key], cpu[key], files[key], bytes[key] / 1e6, mem[key] / 1024
      }
    }
    print ""
    for (i = 1; i <= n; i++) {
      r = rows[i]; c = r " parketon-cut"; v = r " vips"; p = r " pillow"
      target = (r == "png:256") ? 3 : 2
      printf "%-9s vips / parketon-cut %5.2f x (target >= %.1f x: %s), pillow / parketon-cut %5.2f x, bytes parketon-cut / pillow %4.0f %%, / vips %4.0f %%\n",
        r, secs[v] / secs[c], target, (secs[v] / secs[c] >= target ? "met" : "MISSED"), secs[p] / secs[c],
        100 * bytes[c] / bytes[p], 100 * bytes[c] / bytes[v]
      printf "%-9s processor time: vips / parketon-cut %5.2f x, pillow / parketon-cut %5.2f x\n", r, cpu[v] / cpu[c], cpu[p] / cpu[c]
      if (r == "png:256")
        printf "%-9s PNG bytes no more than Pillow'"'"'s: %s\n", r, (bytes[c] <= bytes[p] ? "met" : "MISSED")
    }
  }' "$RESULTS"
