#!/usr/bin/env bash
# Batches and shares against their plain alternatives, on 20 photo-like 2000 x 1500 24-bit
# BMPs cut into 44 x 44 tiles (1,610 files each, 32,200 in all):
#   1. one parketon-cut run over the batch, against a loop of 20 single runs less 20 process
#      start-ups (timed as 20 runs of a 1 x 1 picture);
#   2. shares 0/2 and 1/2 of the batch side by side (--jobs 1 each), against one run with
#      --jobs 2.
#
#   bench/cut/batch.sh [BUILD_DIR]    (default build/default; build parketon-cut and
#                                      parketon_cut_bench_tool there first)
#   BENCH_ROUNDS=N rounds (default 3); the median of each is printed.
# Every run writes into a fresh folder of a scratch folder that is removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
cut=$build/bin/parketon-cut
tool=$build/bin/parketon_cut_bench_tool
for f in "$cut" "$tool"; do
  [[ -x $f ]] || { echo "missing $f: cmake --build $build --target parketon-cut parketon_cut_bench_tool" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/parketon-batch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

count=20
"$tool" picture "$work/p0.bmp" 2000 1500
"$tool" picture "$work/tiny.bmp" 1 1
for ((k = 1; k < count; k++)); do cp "$work/p0.bmp" "$work/p$k.bmp"; done
pictures=("$work"/p*.bmp)
cat "${pictures[@]}" >/dev/null  # every contender finds them in the page cache
echo "batch: $count pictures of 2000 x 1500, 44 x 44 tiles, $((count * 46 * 35)) files"

# seconds COMMAND...: wall time of one run. No sync between runs: on a shared machine a sync
# waits for everybody's writes.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  calc "$end - $start"
}
calc() { awk "BEGIN { print $1 }"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

loop() {
  local out=$1
  for p in "${pictures[@]}"; do
    "$cut" "$p" --jobs 2 --quiet --out "$out/$(basename "${p%.bmp}")"
  done
}
startups() {
  for ((k = 0; k < count; k++)); do "$cut" "$work/tiny.bmp" --quiet --out "$1/$k"; done
}
side_by_side() {
  "$cut" "${pictures[@]}" --jobs 1 --quiet --shard 0/2 --out "$1/{stem}" &
  local first=$!
  "$cut" "${pictures[@]}" --jobs 1 --quiet --shard 1/2 --out "$1/{stem}"
  wait "$first"
}

batch=() singles=() starts=() shards=() jobs2=()
rounds=${BENCH_ROUNDS:-3}
for ((round = 0; round < rounds; round++)); do
  batch+=("$(seconds "$cut" "${pictures[@]}" --jobs 2 --quiet --out "$work/batch$round/{stem}")")
  singles+=("$(seconds loop "$work/loop$round")")
  starts+=("$(seconds startups "$work/start$round")")
  shards+=("$(seconds side_by_side "$work/shards$round")")
  jobs2+=("$(seconds "$cut" "${pictures[@]}" --jobs 2 --quiet --out "$work/jobs$round/{stem}")")
  rm -rf "$work"/{batch,loop,start,shards,jobs}"$round"
done
b=$(median "${batch[@]}") l=$(median "${singles[@]}") s=$(median "${starts[@]}")
h=$(median "${shards[@]}") j=$(median "${jobs2[@]}")
printf '%-44s %7.2f s\n' "one batch run (--jobs 2)" "$b" \
  "loop of $count single runs (--jobs 2)" "$l" \
  "  of which $count start-ups (1 x 1 picture)" "$s" \
  "  loop less start-ups" "$(calc "$l - $s")" \
  "2 shares side by side (--jobs 1 each)" "$h" \
  "one run, --jobs 2" "$j"
printf 'batch / (loop - start-ups) = %.2f; shares / --jobs 2 = %.2f\n' \
  "$(calc "$b / ($l - $s)")" "$(calc "$h / $j")"
