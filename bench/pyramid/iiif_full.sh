#!/bin/bash
# What IIIF's whole-picture images cost: a 16000 x 12000 JPEG of noise (as bench.sh makes it)
# cut to --layout iiif3 by parketon-cut with --full-max at the tile size (512: the smallest
# whole-picture images there can be), at the default (2048) and at 8192, and by vips dzsave
# --layout iiif3 (tiles and info.json only) in the same run. Prints wall and processor
# seconds, peak RSS and the files written.
#
#   bench/pyramid/iiif_full.sh BUILD        # BUILD: a build folder, e.g. build/default
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD" >&2
  exit 2
fi
cut=$1/bin/parketon-cut
work=$(mktemp -d "${TMPDIR:-/tmp}/parketon-iiif-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

vips gaussnoise "$work/n.v" 16000 12000 --sigma 40
vips gaussblur "$work/n.v" "$work/b.v" 1.5
vips cast "$work/b.v" "$work/c.v" uchar
vips flip "$work/c.v" "$work/f.v" horizontal
vips flip "$work/c.v" "$work/g.v" vertical
vips bandjoin "$work/c.v $work/f.v $work/g.v" "$work/p.jpg[Q=90]"
rm -f "$work"/[nbcfg].v

run() {
  local name=$1
  shift
  rm -rf "$work/out"
  mkdir -p "$work/out"
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null
  read -r wall user sys peak <"$work/time"
  printf '%-28s %6.1f s wall %6.1f s cpu %5d MB %6d files\n' "$name" "$wall" \
    "$(echo "$user + $sys" | bc)" $((peak / 1024)) "$(find "$work/out" -type f | wc -l)"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
run "vips dzsave iiif3" vips dzsave "$work/p.jpg" "$work/out/pic" --layout iiif3 --suffix .jpg[Q=75]
for cap in 512 2048 8192; do
  run "parketon-cut --full-max $cap" "$cut" "$work/p.jpg" --layout iiif3 --format jpg \
    --quality 75 --jobs 2 --full-max "$cap" --out "$work/out/pic" --quiet
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
