#!/usr/bin/env bash
# Slides into a training set: a level-0 cut of the generated 78000 x 30462 Aperio-like slide
# (about 40 % tissue on white) into 256 x 256 JPEG tiles keeping those at least half tissue
# (--tissue=0.5), written as WebDataset shards, against vips dzsave --depth one --tile-size 256
# --overlap 0 --skip-blanks of the same file in the same run; then the coordinates alone
# (--coordinates-only), which encode no pixel. Prints wall time, processor time, peak RSS.
#
#   bench/slides/dataset.sh [BUILD_DIR]   (default build/default; build parketon-cut first)
#   BENCH_SLIDE, BENCH_JOBS, BENCH_ROUNDS as bench/slides/bench.sh (the slide is made once by
#   make_slide.py and kept); BENCH_BLANK=N vips's --skip-blanks threshold (default 10).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
cut=$build/bin/parketon-cut
[[ -x $cut ]] || { echo "missing $cut: cmake --build $build --target parketon-cut" >&2; exit 2; }
command -v vips >/dev/null || { echo "vips not found: apt-get install libvips-tools" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "GNU time not found: apt-get install time" >&2; exit 2; }
slide=${BENCH_SLIDE:-/tmp/parketon-bench-slide/slide.svs}
jobs=${BENCH_JOBS:-$(nproc)}
rounds=${BENCH_ROUNDS:-1}
blank=${BENCH_BLANK:-10}
if [[ ! -f $slide ]]; then
  mkdir -p "$(dirname "$slide")"
  /usr/bin/python3 "$root/bench/slides/make_slide.py" "$slide"
fi
work=$(mktemp -d "$(dirname "$slide")/run.XXXXXX")
trap 'rm -rf "$work"' EXIT

# run NAME COMMAND...: times one run into a fresh $work/out.
run() {
  local name=$1
  shift
  rm -rf "$work/out"
  mkdir -p "$work/out"
  /usr/bin/time -v "$@" >/dev/null 2>"$work/time-$name.txt" || {
    echo "$name failed:"
    tail -5 "$work/time-$name.txt"
    return 1
  }
  local made
  made=$(find "$work/out" -type f | wc -l)
  awk -v name="$name" -v files="$made" '
    /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); wall = (n == 3) ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2] }
    /User time/ { cpu += $NF } /System time/ { cpu += $NF }
    /Maximum resident set size/ { rss = $NF / 1024 }
    END {
      printf "  %-8s %8.2f s wall %8.1f s cpu %7.0f MB peak RSS %7d files\n", name, wall, cpu, rss, files
      printf "%s %.2f %.2f %.1f\n", name, wall, cpu, rss >> "'"$work"'/results"
    }' "$work/time-$name.txt"
  if [[ $name == shards ]]; then
    echo "           samples: $(grep -o '"nsamples": *[0-9]*' "$work"/out/*.json | awk -F: '{s += $NF} END {print s}')"
  fi
  rm -rf "$work/out"
}

ours() {
  run shards "$cut" "$slide" --tile 256 --format jpg --quality 75 --tissue=0.5 \
    --webdataset slide --jobs "$jobs" --quiet --out "$work/out"
}
coordinates() {
  run coords "$cut" "$slide" --tile 256 --tissue=0.5 --coordinates-only \
    --manifest "$work/out/coords.json" --quiet
}
theirs() {
  VIPS_CONCURRENCY=$jobs run vips vips dzsave "$slide" "$work/out/slide" --depth one \
    --tile-size 256 --overlap 0 --skip-blanks "$blank" --suffix '.jpg[Q=75]'
}

echo "slide: $slide ($(vipsheader "$slide")), $jobs threads; load: $(uptime | sed 's/.*load/load/')"
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then theirs; ours; else ours; theirs; fi
  coordinates
done
echo "load after: $(uptime | sed 's/.*load/load/')"
awk '
  { if (!($1 in wall) || $2 < wall[$1]) { wall[$1] = $2; rss[$1] = $4 } }
  END { printf "best: shards %.1f s, %.0f MB; vips %.1f s, %.0f MB; vips / ours %.2f; coordinates %.2f s, %.0f MB\n",
        wall["shards"], rss["shards"], wall["vips"], rss["vips"], wall["vips"] / wall["shards"],
        wall["coords"], rss["coords"] }
' "$work/results"
