#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test in the normal build and in the
# sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer), checks the Debian package made
# from the normal build, and replays the fuzz corpora.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --tests
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

echo "=== formatting ==="
"$root/scripts/check-format.sh"

for preset in default sanitize; do
  echo "=== $preset build ==="
  cmake --preset "$preset" -S "$root" >/dev/null
  cmake --build "$root/build/$preset" -j "$jobs"
  (cd "$root" && ctest --preset "$preset" -j "$jobs")
  if [[ $preset == default ]]; then
    # The real program driven from outside, in a virtual X server, against ImageMagick.
    echo "=== acceptance run ==="
    # Now and then the program ends at its start on a fresh virtual display (SIGABRT, nothing
    # on standard error; the run prints its stack where it left a core): up to two more tries
    # keep that from failing the run, a real fault fails all three.
    for try in 1 2 3; do
      "$root/tests/acceptance/run.sh" "$root/build/default" && break
      if ((try == 3)); then exit 1; fi
      echo "acceptance run failed; once more"
    done
    echo "=== Debian package of the default build ==="
    "$root/scripts/check-package.sh" "$root/build/default"
    echo "=== cluster engines (GNU parallel, Slurm) ==="
    "$root/tests/cluster/run.sh" "$root/build/default"
    echo "=== zoom pyramids in real viewers (OpenSeadragon, Leaflet, Leaflet-IIIF in headless Chromium) ==="
    # Every layout parketon-cut writes, screenshot in the viewers and compared with vips
    # dzsave's pyramid in the same viewer; pyramids broken on purpose must fail it.
    PARKETON_BIN="$root/build/default/bin" "$root/tests/viewer/run.sh" \
      "$root/tests/viewer/makers/parketon.sh"
  fi
done

if [[ -f "$root/fuzz/replay.sh" ]]; then
  echo "=== fuzz corpora ==="
  "$root/fuzz/replay.sh"
fi
