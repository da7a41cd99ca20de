#!/bin/sh
# Pyramid maker for the browser test through parketon-cut: MAKER PICTURE BASE LAYOUT writes
# the pyramid of PICTURE at BASE: BASE.dzi and BASE_files/ for "dz", BASE/Z/Y/X.png for
# "google", with the settings of makers/vips.sh. parketon-cut is taken from PARKETON_BIN (the
# build's bin folder) when set, else from PATH.
set -eu
cut=${PARKETON_BIN:+$PARKETON_BIN/}parketon-cut
case "$3" in
  dz) exec "$cut" "$1" --layout dz --format jpg --quality 90 --out "$2" --quiet ;;
  google) exec "$cut" "$1" --layout google --format png --out "$2" --quiet ;;
  *) echo "parketon.sh: unknown layout '$3'" >&2; exit 2 ;;
esac
