#!/bin/bash
# Browser test of the zoom pyramids: makes a test picture, has MAKER cut it into a DZI and a
# google-layout pyramid, shows both in real viewers (OpenSeadragon, Leaflet) in headless
# Chromium at two zoom levels, and compares what they draw with the picture scaled alike; then
# the same with a picture that has alpha, laid over what each viewer shows behind its tiles.
#
#   tests/viewer/run.sh MAKER
#
# MAKER is run as `MAKER PICTURE BASE LAYOUT` (LAYOUT dz or google) and writes the pyramid
# at BASE, as makers/vips.sh and makers/parketon.sh do. The viewers and puppeteer-core come from the npm registry
# once, into a cache folder (PARKETON_VIEWER_CACHE, by default ~/.cache/parketon-viewer);
# the browser is Debian's chromium (CHROMIUM to use another). Exits 0 when every view
# matches, 1 when one does not or anything fails on the way, 2 on bad usage.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 MAKER" >&2
  exit 2
fi
maker=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
cache=${PARKETON_VIEWER_CACHE:-$HOME/.cache/parketon-viewer}
python=/usr/bin/python3  # Debian's, with Pillow (python3-pil)

# Pinned versions; a new pin installs afresh. puppeteer-core 24 still runs on Debian 12's
# Node 18; later majors need Node 22.
packages="openseadragon@6.1.1 leaflet@1.9.4 puppeteer-core@24.43.1"
if [ "$(cat "$cache/installed" 2>/dev/null)" != "$packages" ]; then
  rm -rf "$cache/node_modules"
  mkdir -p "$cache"
  # shellcheck disable=SC2086
  timeout 600 npm install --no-save --no-audit --no-fund --no-package-lock --prefix "$cache" \
    $packages >"$cache/npm.log" 2>&1 || { cat "$cache/npm.log" >&2; exit 1; }
  echo "$packages" >"$cache/installed"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An opaque picture, then one with alpha (a map overlay): the google layout's PNG tiles keep
# it, and Leaflet shows its own background through them.
failed=0
for kind in opaque alpha; do
  echo "--- $kind picture"
  round=$work/$kind
  mkdir -p "$round/root/dz" "$round/root/google"
  "$python" "$here/make_picture.py" "$round/picture.png" "$kind"
  timeout 300 "$maker" "$round/picture.png" "$round/root/dz/pic" dz
  timeout 300 "$maker" "$round/picture.png" "$round/root/google/pic" google

  # The driver closes the browser and the server itself; the timeout is for a hang past that.
  timeout -k 10 180 node "$here/drive.mjs" "$round/root" "$cache/node_modules" "$here/pages" \
    "$round/shots"
  "$python" "$here/compare.py" "$round/picture.png" "$round/shots" || failed=1
done
exit $failed
