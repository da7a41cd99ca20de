#!/bin/sh
# Pyramid maker for the browser test: MAKER PICTURE BASE LAYOUT writes the pyramid of
# PICTURE at BASE: BASE.dzi and BASE_files/ for "dz", BASE/Z/Y/X.png for "google".
set -eu
case "$3" in
  dz) exec vips dzsave "$1" "$2" --layout dz --suffix .jpg[Q=90] ;;
  google) exec vips dzsave "$1" "$2" --layout google --suffix .png ;;
  *) echo "vips.sh: unknown layout '$3'" >&2; exit 2 ;;
esac
