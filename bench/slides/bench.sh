#!/usr/bin/env bash
# Slides: a level-0 cut of a 78000 x 30462 Aperio-like slide (about 40 % tissue on white, JPEG
# tiles) into 256 x 256 JPEG tiles by parketon-cut, against vips dzsave --depth one --tile-size
# 256 --overlap 0 of the same file, in the same run, each into a fresh folder; prints wall
# time, processor time (user + system), peak RSS and the number of files, then vips / ours.
#
#   bench/slides/bench.sh [BUILD_DIR]   (default build/default; build parketon-cut there first)
#   BENCH_SLIDE=FILE the slide (default /tmp/parketon-bench-slide/slide.svs, made by
#   make_slide.py when missing and kept for the next run; never in git: about 2 GB);
#   BENCH_JOBS=N threads for both (default nproc; vips through VIPS_CONCURRENCY);
#   BENCH_ROUNDS=N rounds (default 1), vips first in odd rounds and ours first in even ones.
# Both write JPEG at quality 75, edge tiles as large as the slide is (--edge keep, as vips).
# Needs vips (libvips-tools), tiffset (libtiff-tools), numpy, GNU time. Scratch space: about
# 3 GB beside the slide for each output, removed after each run.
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
if [[ ! -f $slide ]]; then
  mkdir -p "$(dirname "$slide")"
  /usr/bin/python3 "$root/bench/slides/make_slide.py" "$slide"
fi
work=$(mktemp -d "$(dirname "$slide")/run.XXXXXX")
trap 'rm -rf "$work"' EXIT

# run NAME COMMAND...: times one run into $work/out.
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
  awk -v name="$name" -v files="$(find "$work/out" -type f -name '*.jpg' | wc -l)" '
    /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); wall = (n == 3) ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2] }
    /User time/ { cpu += $NF } /System time/ { cpu += $NF }
    /Maximum resident set size/ { rss = $NF / 1024 }
    END {
      printf "  %-8s %8.1f s wall %8.1f s cpu %7.0f MB peak RSS %7d tiles\n", name, wall, cpu, rss, files
      printf "%s %.2f %.2f %.1f\n", name, wall, cpu, rss >> "'"$work"'/results"
    }' "$work/time-$name.txt"
  rm -rf "$work/out"
}

ours() {
  run ours "$cut" "$slide" --tile 256 --edge keep --format jpg --quality 75 --jobs "$jobs" \
    --quiet --out "$work/out/tiles"
}
theirs() {
  VIPS_CONCURRENCY=$jobs run vips vips dzsave "$slide" "$work/out/slide" --depth one \
    --tile-size 256 --overlap 0 --suffix '.jpg[Q=75]'
}

echo "slide: $slide ($(vipsheader "$slide")), $jobs threads; load: $(uptime | sed 's/.*load/load/')"
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then theirs; ours; else ours; theirs; fi
done
awk '
  { if (!($1 in wall) || $2 < wall[$1]) { wall[$1] = $2; rss[$1] = $4 } }
  END { printf "best: ours %.1f s, %.0f MB; vips %.1f s, %.0f MB; vips / ours %.2f\n",
        wall["ours"], rss["ours"], wall["vips"], rss["vips"], wall["vips"] / wall["ours"] }
' "$work/results"
