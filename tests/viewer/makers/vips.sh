#!/bin/sh
# Pyramid maker for the browser test, and the reference every other maker is compared with:
# MAKER PICTURE BASE LAYOUT writes the pyramid of PICTURE at BASE: BASE.dzi and BASE_files/
# for "dz", BASE/Z/Y/X.png for "google", BASE/ImageProperties.xml and BASE/TileGroupN/ for
# "zoomify", BASE/info.json and its regions for "iiif" and "iiif3". JPEG for dz, zoomify and
# iiif, PNG for google and iiif3, so that both kinds of tile are seen. JPEG at quality 75,
# vips's default: from 90 up vips keeps the chroma at full resolution where parketon-cut
# halves it, a difference of encoder settings that is not what this test looks at.
set -eu
case "$3" in
  dz|zoomify|iiif) exec vips dzsave "$1" "$2" --layout "$3" --suffix .jpg[Q=75] ;;
  google|iiif3) exec vips dzsave "$1" "$2" --layout "$3" --suffix .png ;;
  *) echo "vips.sh: unknown layout '$3'" >&2; exit 2 ;;
esac
