#!/bin/sh
# Times two builds side by side in one run: the parketon-cut rows of bench/cut (BMP 44 x 44,
# --jobs 1 and 2) and bench/codecs (PNG 256 and 44, JPEG 256, WebP 256), and the window's export
# of bench_export (44 x 44 and 256 x 256, with the window's per-tile step). The two builds take
# turns within every round (old first in odd rounds, new first in even ones), each run into a
# fresh folder, so that a slow spell of the (shared) machine falls on both; it prints each one's
# best round and new / old, best to best and as the median of the rounds' own ratios.
#
#   bench/compare.sh OLD_BUILD NEW_BUILD   (build parketon-cut, parketon_cut_bench_tool and
#                                           bench_export in both first)
#   BENCH_ROUNDS=N   rounds (default 3)
set -eu

OLD=${1:?usage: bench/compare.sh OLD_BUILD NEW_BUILD}
NEW=${2:?usage: bench/compare.sh OLD_BUILD NEW_BUILD}
for b in "$OLD" "$NEW"; do
  for f in parketon-cut parketon_cut_bench_tool bench_export; do
    [ -x "$b/bin/$f" ] || { echo "missing $b/bin/$f" >&2; exit 2; }
  done
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/parketon-compare.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
"$NEW/bin/parketon_cut_bench_tool" picture "$WORK/photo.bmp" 8000 6000
cat "$WORK/photo.bmp" > /dev/null
RESULTS=$WORK/results
: > "$RESULTS"
ROUNDS=${BENCH_ROUNDS:-3}

# cut BUILD LABEL ARGS...: one parketon-cut run into a fresh folder, appended to $RESULTS as
# "ROW BUILD ROUND SECONDS CPU_SECONDS".
cut() {
  build=$1 label=$2; shift 2
  out=$WORK/out
  mkdir "$out"
  sync
  /usr/bin/time -f '%e %U %S' -o "$WORK/time" "$build/bin/parketon-cut" "$WORK/photo.bmp" "$@" \
    --quiet --out "$out" > /dev/null
  read -r secs user sys < "$WORK/time"
  echo "$label $which $round $secs $(echo "$user $sys" | awk '{ print $1 + $2 }')" >> "$RESULTS"
  rm -rf "$out"
}

# export BUILD: one round of bench_export; its tiles per second become seconds per 1000 tiles.
export_round() {
  build=$1
  "$build/bin/bench_export" --rounds 1 --out "$WORK" > "$WORK/export.txt" 2>&1 || true
  awk -v which="$which" -v round="$round" '
    /^tiles [0-9]+ x/ { size = $2 }
    /round 1: export/ { print "export:" size " " which " " round " " 1000 / $4 " 0" }
  ' "$WORK/export.txt" >> "$RESULTS"
}

round=1
while [ "$round" -le "$ROUNDS" ]; do
  # Who goes first alternates from round to round, so that whatever the first runs of a round
  # pay falls on both builds.
  if [ $((round % 2)) -eq 1 ]; then order="old new"; else order="new old"; fi
  for which in $order; do
    if [ $which = old ]; then build=$OLD; else build=$NEW; fi
    cut "$build" bmp:44:jobs1 --tile 44 --jobs 1
    cut "$build" bmp:44:jobs2 --tile 44 --jobs 2
    cut "$build" png:256 --tile 256 --format png
    cut "$build" png:44 --tile 44 --format png
    cut "$build" jpg:256 --tile 256 --format jpg
    cut "$build" webp:256 --tile 256 --format webp
    export_round "$build"
  done
  round=$((round + 1))
done

awk '
  {
    key = $1 " " $2
    if (!(key in best) || $4 < best[key]) best[key] = $4
    if (!(key in cpu) || $5 < cpu[key]) cpu[key] = $5
    time[$1 " " $2 " " $3] = $4
    if (!($1 in seen)) { seen[$1] = 1; rows[++n] = $1 }
    if ($3 > rounds) rounds = $3
  }
  END {
    printf "%-14s %9s %9s %9s %9s %8s %8s\n", "row", "old s", "new s", "old cpu", "new cpu", "new/old", "median"
    for (i = 1; i <= n; i++) {
      r = rows[i]; m = 0
      for (k = 1; k <= rounds; k++) ratio[k] = time[r " new " k] / time[r " old " k]
      # median of the rounds own ratios (insertion sort of a handful; of an even count, the
      # mean of the middle two)
      for (a = 2; a <= rounds; a++) for (b = a; b > 1 && ratio[b] < ratio[b - 1]; b--) { t = ratio[b]; ratio[b] = ratio[b - 1]; ratio[b - 1] = t }
      m = rounds % 2 ? ratio[(rounds + 1) / 2] : (ratio[rounds / 2] + ratio[rounds / 2 + 1]) / 2
      printf "%-14s %9.3f %9.3f %9.2f %9.2f %8.3f %8.3f\n", r, best[r " old"], best[r " new"], cpu[r " old"], cpu[r " new"], best[r " new"] / best[r " old"], m
    }
    print "export rows: seconds per 1000 tiles of the window export (with its per-tile step)"
  }' "$RESULTS"
