#!/usr/bin/env bash
# Pyramids: parketon-cut --layout against vips dzsave with the same settings, in the same run,
# each into a fresh folder; prints wall time, peak RSS and the number of files of each.
#   1. a 16000 x 12000 baseline JPEG to --layout dz --format jpg (tile 254, overlap 1, .jpeg);
#   2. a 43200 x 21600 picture to --layout google --format png (tile 256).
# The pictures are noise blurred a little (photo-like to the encoders), made by vips once.
#
#   bench/pyramid/bench.sh [BUILD_DIR]   (default build/default; build parketon-cut there first)
#   BENCH_CASES="dz google" (default both); BENCH_JOBS=N threads for ours (default nproc);
#   BENCH_GOOGLE_SOURCE=png|bmp the 43200 x 21600 picture's format (default png); a BMP is read
#   band by band by parketon-cut, while vips reads BMP through ImageMagick.
# Needs vips (libvips-tools) and GNU time (/usr/bin/time). Scratch space: about 15 GB for case 2.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
cut=$build/bin/parketon-cut
[[ -x $cut ]] || { echo "missing $cut: cmake --build $build --target parketon-cut" >&2; exit 2; }
command -v vips >/dev/null || { echo "vips not found: apt-get install libvips-tools" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "GNU time not found: apt-get install time" >&2; exit 2; }
cases=${BENCH_CASES:-dz google}
jobs=${BENCH_JOBS:-$(nproc)}
work=$(mktemp -d "${TMPDIR:-/tmp}/parketon-pyramid-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# picture W H OUT: photo-like noise of three bands, saved by its extension.
picture() {
  vips gaussnoise "$work/n.v" "$1" "$2" --sigma 40
  vips gaussblur "$work/n.v" "$work/b.v" 1.5
  vips cast "$work/b.v" "$work/c.v" uchar
  vips flip "$work/c.v" "$work/f.v" horizontal
  vips flip "$work/c.v" "$work/g.v" vertical
  vips bandjoin "$work/c.v $work/f.v $work/g.v" "$3"
  rm -f "$work"/[nbcfg].v
}

# run NAME OUT_FOLDER COMMAND...: times one run into a fresh folder.
run() {
  local name=$1 out=$2
  shift 2
  rm -rf "$out"
  mkdir -p "$out"
  /usr/bin/time -v "$@" >/dev/null 2>"$work/time-$name.txt"
  local wall rss files
  wall=$(sed -n 's/.*Elapsed (wall clock) time.*: //p' "$work/time-$name.txt")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time-$name.txt")
  files=$(find "$out" -type f | wc -l)
  printf '  %-8s %10s wall  %9s KB peak RSS  %7s files\n' "$name" "$wall" "$rss" "$files"
  rm -rf "$out"
}

for c in $cases; do
  case $c in
    dz)
      picture 16000 12000 "$work/dz.jpg[Q=90]"
      cat "$work/dz.jpg" >/dev/null
      echo "dz: 16000 x 12000 baseline JPEG, tile 254, overlap 1, .jpeg Q75 (jobs $jobs)"
      run vips "$work/out-vips" vips dzsave "$work/dz.jpg" "$work/out-vips/pic" --layout dz \
        --suffix '.jpeg[Q=75]'
      run parketon "$work/out-ours" "$cut" "$work/dz.jpg" --layout dz --format jpg \
        --jobs "$jobs" --quiet --out "$work/out-ours/pic"
      rm -f "$work/dz.jpg"
      ;;
    google)
      ext=${BENCH_GOOGLE_SOURCE:-png}
      picture 43200 21600 "$work/google.$ext"
      cat "$work/google.$ext" >/dev/null
      echo "google: 43200 x 21600 $ext, tile 256, .png (jobs $jobs)"
      run vips "$work/out-vips" vips dzsave "$work/google.$ext" "$work/out-vips/pic" \
        --layout google --suffix .png
      run parketon "$work/out-ours" "$cut" "$work/google.$ext" --layout google --format png \
        --jobs "$jobs" --quiet --out "$work/out-ours/pic"
      rm -f "$work/google.$ext"
      ;;
    *) echo "unknown case $c (dz, google)" >&2; exit 2 ;;
  esac
done
