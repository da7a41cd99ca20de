#!/bin/sh
# Pyramid maker for the browser test through parketon-cut: MAKER PICTURE BASE LAYOUT writes
# the pyramid of PICTURE at BASE in LAYOUT (dz, google, zoomify, iiif, iiif3) with the
# settings of makers/vips.sh. parketon-cut is taken from PARKETON_BIN (the build's bin folder)
# when set, else from PATH. PYRAMID_ID, when set, is the IIIF layouts' --id.
set -eu
cut=${PARKETON_BIN:+$PARKETON_BIN/}parketon-cut
case "$3" in
  dz|zoomify) exec "$cut" "$1" --layout "$3" --format jpg --quality 75 --out "$2" --quiet ;;
  iiif) exec "$cut" "$1" --layout "$3" --format jpg --quality 75 --out "$2" --quiet \
          ${PYRAMID_ID:+--id "$PYRAMID_ID"} ;;
  google) exec "$cut" "$1" --layout "$3" --format png --out "$2" --quiet ;;
  iiif3) exec "$cut" "$1" --layout "$3" --format png --out "$2" --quiet \
           ${PYRAMID_ID:+--id "$PYRAMID_ID"} ;;
  *) echo "parketon.sh: unknown layout '$3'" >&2; exit 2 ;;
esac
