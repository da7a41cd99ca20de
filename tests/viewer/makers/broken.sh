#!/bin/sh
# A deliberately broken pyramid maker, so that the browser test shows it fails when it should:
#
#   broken.sh FAULT MAKER PICTURE BASE LAYOUT
#
# MAKER writes the pyramid of PICTURE at BASE, and once more of a damaged copy of PICTURE;
# one level of the first is then replaced by that level of the second:
#   flipped  the half-size level upside down;
#   shifted  the full-size level moved one pixel right and down;
#   blurred  the full-size level replaced by the half-size picture scaled up 2x.
# Every other level and every metadata file stay as MAKER wrote them.
set -eu
fault=$1 maker=$2 picture=$3 base=$4 layout=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
width=$(vipsheader -f width "$picture")
height=$(vipsheader -f height "$picture")
case "$fault" in
  flipped) vips flip "$picture" "$work/bad.png" vertical; divisor=2 ;;
  shifted) vips embed "$picture" "$work/bad.png" 1 1 "$width" "$height" --extend copy; divisor=1 ;;
  blurred)
    vips resize "$picture" "$work/half.png" 0.5
    vips resize "$work/half.png" "$work/bad.png" 2 --kernel linear
    divisor=1 ;;
  *) echo "broken.sh: unknown fault '$fault'" >&2; exit 2 ;;
esac
"$maker" "$picture" "$base" "$layout"
mkdir "$work/bad"
"$maker" "$work/bad.png" "$work/bad/$(basename "$base")" "$layout"
/usr/bin/python3 "$(dirname "$0")/swap_level.py" "$base" "$work/bad/$(basename "$base")" \
  "$layout" "$divisor"
