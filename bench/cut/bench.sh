#!/bin/sh
# Times parketon-cut against ImageMagick and a plain file-writing baseline on one photo-like
# 8000 x 6000 24-bit BMP cut into 44 x 44 tiles (24,934 files), and parketon-join on the tiles
# of the same run: --verify against the picture and --out x.bmp.
#
#   bench/cut/bench.sh [BUILD_DIR]      (default: build/default; build parketon-cut,
#                                        parketon-join and parketon_cut_bench_tool there first)
#   BENCH_IMAGEMAGICK=0 skips ImageMagick, which takes a minute or two.
#
# Every run writes into a fresh folder of a new scratch folder, removed at the end.
# BENCH_ROUNDS=N sets the rounds (default 5; ImageMagick runs in the first only).
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/default}
CUT=$BUILD/bin/parketon-cut
JOIN=$BUILD/bin/parketon-join
TOOL=$BUILD/bin/parketon_cut_bench_tool
WIDTH=8000 HEIGHT=6000 TILE=44
for f in "$CUT" "$JOIN" "$TOOL"; do
  [ -x "$f" ] || { echo "missing $f: cmake --build $BUILD --target parketon-cut parketon-join parketon_cut_bench_tool" >&2; exit 2; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/parketon-cut-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
"$TOOL" picture "$WORK/photo.bmp" $WIDTH $HEIGHT
TILES=$(( ((WIDTH + TILE - 1) / TILE) * ((HEIGHT + TILE - 1) / TILE) ))
echo "picture: $WIDTH x $HEIGHT 24-bit BMP, tiles: $TILE x $TILE, files: $TILES"
# Read the picture once so that every contender finds it in the page cache.
cat "$WORK/photo.bmp" > /dev/null

# Contenders that wrote the wrong files: the run fails after the figures are printed.
FAILED=
RESULTS=$WORK/results
: > "$RESULTS"
ROUNDS=${BENCH_ROUNDS:-5}
# once NAME COMMAND... (the command writes into $OUT): one timed run into a fresh folder,
# appended to $RESULTS as "NAME SECONDS PEAK_KB ROUND". FILES, when set, is how many files it
# should write instead of the tiles.
once() {
  name=$1; shift
  OUT=$WORK/$name-$round; export OUT
  mkdir "$OUT"
  sync
  /usr/bin/time -f '%e %M' -o "$WORK/time" sh -c "exec $*" > /dev/null || { echo "  $name failed" >&2; FAILED="$FAILED $name"; }
  written=$(find "$OUT" -type f | wc -l)
  if [ "$written" -ne "${FILES:-$TILES}" ]; then
    echo "  $name wrote $written files, not ${FILES:-$TILES}" >&2
    FAILED="$FAILED $name"
  fi
  read -r secs kb < "$WORK/time"
  echo "$name $secs $kb $round" >> "$RESULTS"
}

export TOOL CUT JOIN WORK TILE TILES
# The contenders take turns, round after round, so that a slow spell of the (shared) machine
# falls on all of them alike; each one's best round counts.
round=1
while [ $round -le "$ROUNDS" ]; do
  once baseline        '"$TOOL" baseline "$OUT" $TILE $TILE $TILES'
  once baseline-atomic '"$TOOL" atomic "$OUT" $TILE $TILE $TILES'
  once cut-jobs-1      '"$CUT" "$WORK/photo.bmp" --jobs 1 --quiet --out "$OUT"'
  once cut-jobs-2      '"$CUT" "$WORK/photo.bmp" --jobs 2 --quiet --out "$OUT"'
  # The cut with its manifest, then the way back from those very tiles.
  once cut-manifest    '"$CUT" "$WORK/photo.bmp" --jobs 2 --quiet --out "$OUT" --manifest "$WORK/m-$round.json"'
  FILES=0; once join-verify '"$JOIN" "$WORK/m-$round.json" --verify "$WORK/photo.bmp" --quiet'
  FILES=1; once join-out    '"$JOIN" "$WORK/m-$round.json" --out "$OUT/x.bmp" --quiet'
  FILES=
  if ! cmp -s "$OUT/x.bmp" "$WORK/photo.bmp"; then
    echo "  join --out did not give back the picture byte for byte" >&2
    FAILED="$FAILED join-out-bytes"
  fi
  if [ $round -eq 1 ] && [ "${BENCH_IMAGEMAGICK:-1}" != 0 ]; then
    once imagemagick 'convert "$WORK/photo.bmp" -crop ${TILE}x${TILE} +repage -background black -extent ${TILE}x${TILE} "$OUT/%d.bmp"'
  fi
  round=$((round + 1))
done

if ! diff -rq "$WORK/cut-jobs-1-1" "$WORK/cut-jobs-2-1" > /dev/null; then
  echo "  --jobs 1 and --jobs 2 wrote different files" >&2
  FAILED="$FAILED jobs-1-vs-2"
fi

awk -v t="$TILES" '
  {
    s = ($2 > 0 ? $2 : 0.01)
    if (!($1 in secs) || s < secs[$1]) secs[$1] = s
    if ($3 > mem[$1]) mem[$1] = $3
    runs[$1]++
    if (!($1 in order)) { order[$1] = ++n; names[n] = $1 }
    round[$1, $4] = s; rounds = ($4 > rounds ? $4 : rounds)
  }
  # The median over the rounds of a contender against the baseline of the same round.
  function paired(name) { return against(name, "baseline") }
  # The median over the rounds of reference time / contender time, round by round.
  function against(name, reference,    k, m, v, i, j, x) {
    m = 0
    for (k = 1; k <= rounds; k++)
      if ((name, k) in round && (reference, k) in round) v[++m] = round[reference, k] / round[name, k]
    for (i = 2; i <= m; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
    return m == 0 ? 0 : (m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2)
  }
  END {
    for (k = 1; k <= n; k++)
      printf "%-16s %7.2f s %9.0f tiles/s %7.1f MB peak  (best of %d)\n", names[k], secs[names[k]], t / secs[names[k]], mem[names[k]] / 1024, runs[names[k]]
    base = t / secs["baseline"]
    printf "\nbaseline with temporary file and rename / plain baseline: %5.0f %%\n", 100 * secs["baseline"] / secs["baseline-atomic"]
    printf "cut --jobs 1 / baseline: %5.0f %% best to best, %5.0f %% median of rounds  (target >= 75 %%)\n", 100 * (t / secs["cut-jobs-1"]) / base, 100 * paired("cut-jobs-1")
    printf "cut --jobs 2 / baseline: %5.0f %% best to best, %5.0f %% median of rounds  (target >= 120 %%)\n", 100 * (t / secs["cut-jobs-2"]) / base, 100 * paired("cut-jobs-2")
    if ("imagemagick" in secs) {
      printf "cut --jobs 1 / ImageMagick: %5.1f x  (target >= 40 x)\n", secs["imagemagick"] / secs["cut-jobs-1"]
      printf "cut --jobs 2 / ImageMagick: %5.1f x\n", secs["imagemagick"] / secs["cut-jobs-2"]
    }
    printf "peak memory, cut --jobs 1: %.1f MB, --jobs 2: %.1f MB  (target < 64 MB)\n", mem["cut-jobs-1"] / 1024, mem["cut-jobs-2"] / 1024
    printf "join --verify / cut with manifest: %.2f x best to best, %.2f x median of rounds  (target <= 1.5 x)\n", secs["join-verify"] / secs["cut-manifest"], 1 / against("join-verify", "cut-manifest")
    printf "join --out x.bmp / cut with manifest: %.2f x best to best, %.2f x median of rounds  (target <= 2 x)\n", secs["join-out"] / secs["cut-manifest"], 1 / against("join-out", "cut-manifest")
    printf "peak memory, join --verify: %.1f MB, join --out x.bmp: %.1f MB  (target < 64 MB)\n", mem["join-verify"] / 1024, mem["join-out"] / 1024
  }' "$RESULTS"

if [ -n "$FAILED" ]; then
  echo "FAILED: wrong output from$FAILED" >&2
  exit 1
fi
