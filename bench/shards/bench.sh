#!/usr/bin/env bash
# WebDataset shards against one tar of the same tiles: parketon-cut cuts a 12000 x 9000 JPEG
# into 256 x 256 PNG tiles with a 20 % overlap (59 x 45 = 2,655 tiles), once into one .tar and
# once into shards of at most 64 MB (--webdataset, three splits by tile), RUNS times each,
# alternating which goes first, and prints every run's clock time and peak memory (GNU time),
# (and processor time), then the median and best of each and shards / tar. Every run writes to a fresh name, removed
# (and synced away) before the next run.
#
#   bench/shards/bench.sh [BUILD_DIR] [WORKDIR] [RUNS] [extra parketon-cut options...]
#
# BUILD_DIR (default build/default) has parketon-cut built in it. WORKDIR (default: a new
# folder under /var/tmp) must be on the disk to measure; the picture made there is removed at
# the end unless WORKDIR was given.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
bin=$build/bin
[[ -x $bin/parketon-cut ]] || { echo "missing $bin/parketon-cut: cmake --build $build --target parketon-cut" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 2; }
own_work=false
[[ -n ${2-} ]] || own_work=true
work=${2:-$(mktemp -d /var/tmp/parketon-shards-bench.XXXXXX)}
runs=${3:-5}
shift $(( $# < 3 ? $# : 3 ))
mkdir -p "$work"
picture=$work/picture.jpg
if [[ ! -f $picture ]]; then
  /usr/bin/python3 - "$picture" <<'PY'
import sys
from PIL import Image
w, h = 12000, 9000
fractal = Image.effect_mandelbrot((w, h), (-2.2, -1.2, 1.0, 1.2), 64)
red = Image.linear_gradient("L").resize((w, h))
blue = red.rotate(90).resize((w, h))
Image.merge("RGB", (red, fractal, blue)).save(sys.argv[1], quality=90)
PY
fi
common=(--tile 256 --overlap 51 --format png --quiet)

run() {  # LOG ARGS...: one run of parketon-cut under GNU time: "seconds peak-kB user system"
  local log=$1
  shift
  /usr/bin/time -f '%e %M %U %S' -o "$log" "$bin/parketon-cut" "$picture" "${common[@]}" "$@"
  cat "$log"
}

median() {  # TIMES...
  printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"
}

summary() {  # NAME TIMES...: median and best
  local name=$1
  shift
  printf '%-7s median %.2f s  best %.2f s  (%d runs)\n' "$name" "$(median "$@")" \
    "$(printf '%s\n' "$@" | sort -g | head -1)" "$#"
}

tar_times=()
shard_times=()
tar_cpu=()
shard_cpu=()
for ((k = 1; k <= runs; k++)); do
  tar=$work/run-$k.tar
  shards=$work/run-$k-shards
  one_tar() {
    read -r t m u s < <(run "$work/time.log" --out "$tar" "$@")
    tar_times+=("$t")
    tar_cpu+=("$(echo "$u + $s" | bc)")
    printf 'run %d: tar    %6.2f s  cpu %6.2f s  peak %6d kB  %d bytes\n' "$k" "$t" \
      "${tar_cpu[-1]}" "$m" "$(stat -c %s "$tar")"
    rm -f "$tar"
    sync
  }
  some_shards() {
    read -r t m u s < <(run "$work/time.log" --out "$shards" --webdataset ds --shard-size 64M \
      --splits train=0.8,val=0.1,test=0.1 --split-by tile "$@")
    shard_times+=("$t")
    shard_cpu+=("$(echo "$u + $s" | bc)")
    printf 'run %d: shards %6.2f s  cpu %6.2f s  peak %6d kB  %d shards, %d bytes\n' "$k" "$t" \
      "${shard_cpu[-1]}" "$m" \
      "$(ls "$shards"/*.tar | wc -l)" "$(cat "$shards"/*.tar | wc -c)"
    rm -rf "$shards"
    sync
  }
  if (( k % 2 )); then one_tar "$@"; some_shards "$@"; else some_shards "$@"; one_tar "$@"; fi
done
summary tar "${tar_times[@]}"
summary shards "${shard_times[@]}"
printf 'shards / tar by the medians: clock %.3f, processor %.3f\n' \
  "$(echo "$(median "${shard_times[@]}") / $(median "${tar_times[@]}")" | bc -l)" \
  "$(echo "$(median "${shard_cpu[@]}") / $(median "${tar_cpu[@]}")" | bc -l)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$work/time.log"
if $own_work; then rm -rf "$work"; fi
