#!/bin/bash
# Browser test of the zoom pyramids: makes a test picture, has MAKER cut it in every pyramid
# layout (dz, zoomify, google, iiif, iiif3), shows each in real viewers in headless Chromium
# (OpenSeadragon for dz, zoomify and both IIIF versions, Leaflet for google, Leaflet-IIIF for
# IIIF) from an eighth of the full size to twice it, and compares every screenshot with that
# of vips dzsave's pyramid of the same picture in the same viewer. Pyramids broken on purpose
# (makers/broken.sh: a level upside down, the full size moved one pixel, the full size
# replaced by a blurred upscale) go through the same comparison and must fail it in every
# viewer. Then MAKER's and vips's google and iiif3 pyramids of a picture with alpha, laid
# over what each viewer shows behind its tiles. MAKER's IIIF pyramids are shown a second time
# cut with an id relative to info.json (PYRAMID_ID=.., parketon-cut --id ..) in another folder
# and moved: OpenSeadragon then asks for the tiles where that id resolves. No view may ask for
# a file that is not there (OpenSeadragon asks for whole-picture sizes at its smallest levels).
#
#   tests/viewer/run.sh MAKER
#
# MAKER is run as `MAKER PICTURE BASE LAYOUT` and writes the pyramid at BASE, as
# makers/vips.sh and makers/parketon.sh do. The viewers and puppeteer-core come from the npm
# registry once, into a cache folder (PARKETON_VIEWER_CACHE, by default
# ~/.cache/parketon-viewer); the browser is Debian's chromium (CHROMIUM to use another).
# Exits 0 when every view matches and every broken pyramid is caught, 1 when not or when
# anything fails on the way, 2 on bad usage.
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
# Node 18; later majors need Node 22. Leaflet-IIIF 3 is written for Leaflet 1.
packages="openseadragon@6.1.1 leaflet@1.9.4 leaflet-iiif@3.0.0 puppeteer-core@24.43.1"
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

faults="flipped shifted blurred"
failed=0
for kind in opaque alpha; do
  echo "--- $kind picture"
  round=$work/$kind
  mkdir -p "$round"
  "$python" "$here/make_picture.py" "$round/picture.png" "$kind"
  size=$(vipsheader -f width "$round/picture.png")x$(vipsheader -f height "$round/picture.png")
  if [ "$kind" = opaque ]; then
    layouts="dz zoomify google iiif iiif3"
    broken=$faults
  else
    # An overlay on a map: the PNG layouts keep alpha, and the viewers show their background
    # (Leaflet's is not black) through it.
    layouts="google iiif3"
    broken=
  fi
  for set in vips maker relative $broken; do
    for layout in $layouts; do
      # "relative": MAKER's IIIF pyramids with the id relative to info.json (--id ..), cut in
      # another folder and moved to where they are served.
      case $set/$layout in relative/iiif|relative/iiif3) ;; relative/*) continue ;; esac
      mkdir -p "$round/root/$set/$layout"
      base=$round/root/$set/$layout/pic
      case $set in
        vips) timeout 300 "$here/makers/vips.sh" "$round/picture.png" "$base" "$layout" ;;
        maker) timeout 300 "$maker" "$round/picture.png" "$base" "$layout" ;;
        relative)
          mkdir -p "$round/elsewhere"
          PYRAMID_ID=.. timeout 300 "$maker" "$round/picture.png" "$round/elsewhere/pic" "$layout"
          mv "$round/elsewhere/pic" "$base" ;;
        *) timeout 600 "$here/makers/broken.sh" "$set" "$maker" "$round/picture.png" "$base" \
             "$layout" ;;
      esac
    done
  done

  # The driver closes the browser and the server itself; the timeout is for a hang past that.
  timeout -k 10 600 node "$here/drive.mjs" "$round/root" "$cache/node_modules" "$here/pages" \
    "$round/shots" "$size"
  # shellcheck disable=SC2086
  "$python" "$here/compare.py" "$round/picture.png" "$round/shots" ${broken:+--faulty $broken} ||
    failed=1
done
exit $failed
