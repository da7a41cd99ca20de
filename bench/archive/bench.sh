#!/usr/bin/env bash
# Small tiles into one zip against a folder of files: parketon-cut cuts an 8000 x 6000 BMP into
# 44 x 44 tiles (182 x 137 = 24,934 BMP tiles of 5,862 bytes) once into a new folder and once
# into a new .zip, RUNS times each, alternating, and prints every run and the median and the
# best of each on the clock. Every run writes to a fresh name, removed (and synced away) before
# the next run, so no run finds the files of one before.
#
#   bench/archive/bench.sh [BUILD_DIR] [WORKDIR] [RUNS] [extra parketon-cut options...]
#
# BUILD_DIR (default build/default) is a build folder, as the other benchmarks take, with
# parketon-cut built in it. WORKDIR (default: a new folder under /var/tmp) must be on the disk
# to measure.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
bin=$build/bin
[[ -x $bin/parketon-cut ]] || { echo "missing $bin/parketon-cut: cmake --build $build --target parketon-cut" >&2; exit 2; }
work=${2:-$(mktemp -d /var/tmp/parketon-archive-bench.XXXXXX)}
runs=${3:-5}
shift $(( $# < 3 ? $# : 3 ))
mkdir -p "$work"
picture=$work/picture.bmp
if [[ ! -f $picture ]]; then
  # Smooth gradients with detail, as photographs and maps are.
  /usr/bin/python3 - "$picture" <<'PY'
import sys
from PIL import Image
w, h = 8000, 6000
fractal = Image.effect_mandelbrot((w, h), (-2.2, -1.2, 1.0, 1.2), 64)
red = Image.linear_gradient("L").resize((w, h))
blue = red.rotate(90).resize((w, h))
Image.merge("RGB", (red, fractal, blue)).save(sys.argv[1])
PY
fi

clock() {  # seconds on the clock of one run of parketon-cut
  local start end
  start=$(date +%s.%N)
  "$bin/parketon-cut" "$picture" --tile 44x44 --quiet "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

summary() {  # NAME TIMES...: median and best
  local name=$1
  shift
  sorted=$(printf '%s\n' "$@" | sort -g)
  best=$(echo "$sorted" | head -1)
  median=$(echo "$sorted" | sed -n "$(( ($# + 1) / 2 ))p")
  printf '%-7s median %.3f s  best %.3f s  (%d runs)\n' "$name" "$median" "$best" "$#"
}

folder_times=()
zip_times=()
for ((run = 1; run <= runs; run++)); do
  out=$work/run-$run
  t=$(clock --out "$out" "$@")
  folder_times+=("$t")
  files=$(find "$out" -type f | wc -l)
  rm -rf "$out"
  sync
  t2=$(clock --out "$out.zip" "$@")
  zip_times+=("$t2")
  size=$(stat -c %s "$out.zip")
  rm -f "$out.zip"
  sync
  printf 'run %d: folder %.3f s (%d files), zip %.3f s (%d bytes)\n' "$run" "$t" "$files" "$t2" "$size"
done
summary folder "${folder_times[@]}"
summary zip "${zip_times[@]}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
