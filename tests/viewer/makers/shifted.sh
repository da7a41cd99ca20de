#!/bin/sh
# A deliberately wrong pyramid maker, to show the browser test fails when it should: the
# picture is moved 4 pixels right and down before vips cuts it, as a cutter with an
# off-by-some origin would.
set -eu
moved=$(mktemp --suffix=.png)
trap 'rm -f "$moved"' EXIT
width=$(vipsheader -f width "$1")
height=$(vipsheader -f height "$1")
vips embed "$1" "$moved" 4 4 "$width" "$height" --extend copy
"$(dirname "$0")/vips.sh" "$moved" "$2" "$3"
