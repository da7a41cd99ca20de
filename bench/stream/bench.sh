#!/bin/sh
# Peak memory and time of parketon-cut on large PNG, baseline JPEG and tiled TIFF pictures, cut
# into 256 x 256 PNG tiles with --jobs 2, against libvips (`vips dzsave --depth one --layout
# google --tile-size 256 --overlap 0 --suffix .png`) on the same pictures in the same run; then
# the processor time of 4 shares (--shard I/4) of the tiled TIFF against one run, and whether
# the shares together wrote the files of that run. Peak resident memory comes from
# /usr/bin/time -v. Every run writes into a fresh folder.
#
#   bench/stream/bench.sh [BUILD_DIR] [OTHER_CUT]
#     BUILD_DIR   default build/default (build parketon-cut there first)
#     OTHER_CUT   another parketon-cut to time beside it (an older build, say)
#   BENCH_SIZE="16000 12000"   the picture's width and height
#   BENCH_PICTURES=DIR         keep the pictures in DIR and make them only when missing
#   BENCH_ROUNDS=N             rounds (default 1); the tools take turns within each round
#   BENCH_SHARES=N             shares of the tiled TIFF (default 4; 0 skips that part)
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/default}
CUT=$BUILD/bin/parketon-cut
OTHER=${2:-}
set -- ${BENCH_SIZE:-16000 12000}
WIDTH=$1 HEIGHT=$2
ROUNDS=${BENCH_ROUNDS:-1}
SHARES=${BENCH_SHARES:-4}
[ -x "$CUT" ] || { echo "missing $CUT: cmake --build $BUILD --target parketon-cut" >&2; exit 2; }
command -v vips > /dev/null || { echo "missing vips (Debian libvips-tools)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian time)" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/parketon-stream-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
PICS=${BENCH_PICTURES:-$WORK}
mkdir -p "$PICS"
STEM=$PICS/p-${WIDTH}x$HEIGHT

# A photo-like pattern: concentric rings with noise, three bands.
if [ ! -f "$STEM.png" ] || [ ! -f "$STEM.jpg" ] || [ ! -f "$STEM.tif" ]; then
  vips zone "$WORK/zone.v" "$WIDTH" "$HEIGHT"
  vips linear "$WORK/zone.v" "$WORK/ring.v" 100 128 --uchar
  vips gaussnoise "$WORK/noise.v" "$WIDTH" "$HEIGHT" --sigma 8 --mean 0
  vips add "$WORK/ring.v" "$WORK/noise.v" "$WORK/sum.v"
  vips cast "$WORK/sum.v" "$WORK/grain.v" uchar
  vips bandjoin "$WORK/grain.v $WORK/ring.v $WORK/grain.v" "$WORK/pic.v"
  vips pngsave "$WORK/pic.v" "$STEM.png" --compression 6
  vips jpegsave "$WORK/pic.v" "$STEM.jpg" --Q 90
  vips tiffsave "$WORK/pic.v" "$STEM.tif" --tile --tile-width 256 --tile-height 256 --compression deflate
  rm -f "$WORK"/*.v
fi
echo "pictures: $WIDTH x $HEIGHT, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

RESULTS=$WORK/results
: > "$RESULTS"
run=0
# measure PICTURE TOOL ROUND COMMAND...: wall seconds, processor seconds and peak RSS of one run
# into a fresh folder, printed and kept in $RESULTS. The folder is $WORK/out, left in place.
# (sh has no local variables: these are m_*.)
measure() {
  m_pic=$1 m_tool=$2 m_round=$3
  shift 3
  run=$((run + 1))
  out=$WORK/out
  log=$WORK/time$run
  rm -rf "$out"
  /usr/bin/time -v "$@" "$out" > /dev/null 2> "$log" || { echo "$m_tool failed:"; tail -5 "$log"; return 1; }
  awk -v pic="$m_pic" -v tool="$m_tool" -v round="$m_round" -v tiles="$(find "$out" -type f | wc -l)" '
    /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); wall = (n == 3) ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2] }
    /User time/ { cpu += $NF } /System time/ { cpu += $NF }
    /Maximum resident set size/ { rss = $NF / 1024 }
    END {
      printf "  %-22s %7.1f s wall %7.1f s cpu %7.0f MB peak  %d tiles\n", tool, wall, cpu, rss, tiles
      printf "%s %s %s %.2f %.2f %.1f %d\n", pic, tool, round, wall, cpu, rss, tiles >> ENVIRON["RESULTS"]
    }' "$log"
}
export RESULTS

# Each command takes its output folder as its last word.
CUTARGS="--tile 256 --format png --jobs 2 --quiet --out"
DZARGS="--depth one --layout google --tile-size 256 --overlap 0 --suffix .png"

r=1
while [ "$r" -le "$ROUNDS" ]; do
  echo "round $r, load $(cut -d' ' -f1-3 /proc/loadavg)"
  for ext in png jpg tif; do
    pic=$STEM.$ext
    echo " $ext ($(stat -c %s "$pic") bytes)"
    cat "$pic" > /dev/null # into the page cache for everyone
    # Who goes first alternates from round to round.
    if [ $((r % 2)) -eq 1 ]; then
      measure $ext parketon-cut $r "$CUT" "$pic" $CUTARGS
      if [ -n "$OTHER" ]; then measure $ext other-cut $r "$OTHER" "$pic" $CUTARGS; fi
      measure $ext vips-dzsave $r vips dzsave "$pic" $DZARGS
    else
      measure $ext vips-dzsave $r vips dzsave "$pic" $DZARGS
      if [ -n "$OTHER" ]; then measure $ext other-cut $r "$OTHER" "$pic" $CUTARGS; fi
      measure $ext parketon-cut $r "$CUT" "$pic" $CUTARGS
    fi
    rm -rf "$WORK/out"
  done
  r=$((r + 1))
done

echo "summary: best wall and processor seconds over $ROUNDS round(s), highest peak; vips / ours"
awk '
  { key = $1 " " $2; if (!(key in wall) || $4 < wall[key]) wall[key] = $4
    if (!(key in cpu) || $5 < cpu[key]) cpu[key] = $5
    if ($6 > rss[key]) rss[key] = $6
    w[$1, $2, $3] = $4; c[$1, $2, $3] = $5; if ($3 > last) last = $3 }
  END {
    split("png jpg tif", exts, " ")
    for (i = 1; i <= 3; i++) {
      e = exts[i]; ours = e " parketon-cut"; vips = e " vips-dzsave"
      if (!(ours in wall) || !(vips in wall)) continue
      printf "  %s: ours %.1f s wall %.1f s cpu %.0f MB; vips %.1f s wall %.1f s cpu %.0f MB; vips/ours wall %.2f cpu %.2f\n",
        e, wall[ours], cpu[ours], rss[ours], wall[vips], cpu[vips], rss[vips], wall[vips] / wall[ours], cpu[vips] / cpu[ours]
      line = "    per round, vips/ours wall:"
      for (k = 1; k <= last; k++) if ((e, "parketon-cut", k) in w && (e, "vips-dzsave", k) in w)
        line = line sprintf(" %.2f", w[e, "vips-dzsave", k] / w[e, "parketon-cut", k])
      print line
      if ((e " other-cut") in wall)
        printf "    other cut: %.1f s wall %.1f s cpu %.0f MB\n", wall[e " other-cut"], cpu[e " other-cut"], rss[e " other-cut"]
    }
  }' "$RESULTS"

[ "$SHARES" -gt 0 ] || exit 0

# Shares of the tiled TIFF, one after another into one folder, against one run: processor
# seconds summed over the shares, and the files they wrote compared with the single run's.
pic=$STEM.tif
echo "$SHARES shares of the tiled TIFF, one after another, against one run (load $(cut -d' ' -f1-3 /proc/loadavg))"
measure tif one-run 0 "$CUT" "$pic" $CUTARGS
mv "$WORK/out" "$WORK/one"
shares=$WORK/shares
rm -rf "$shares"
mkdir "$shares"
i=0
while [ "$i" -lt "$SHARES" ]; do
  measure tif "share $i/$SHARES" 0 "$CUT" "$pic" --shard "$i/$SHARES" $CUTARGS
  cp -al "$WORK/out/." "$shares/"
  i=$((i + 1))
done
rm -rf "$WORK/out"
awk -v n="$SHARES" '
  $2 == "one-run" { one = $5; onewall = $4 }
  $2 == "share" { sum += $6; sumwall += $5; if ($7 > peak) peak = $7 }
  END { printf "  shares: %.1f s cpu, %.1f s wall summed, peak %.0f MB; one run %.1f s cpu, %.1f s wall: shares / one run, cpu %.2f (target <= 1.30)\n",
          sum, sumwall, peak, one, onewall, sum / one }' "$RESULTS"
if (cd "$WORK/one" && find . -type f | sort | xargs md5sum) > "$WORK/one.sum" &&
  (cd "$shares" && find . -type f | sort | xargs md5sum) > "$WORK/shares.sum" &&
  cmp -s "$WORK/one.sum" "$WORK/shares.sum"; then
  echo "  the shares wrote the same $(wc -l < "$WORK/one.sum") files as one run, byte for byte"
else
  echo "  FAIL: the shares' files differ from one run's"
  exit 1
fi
