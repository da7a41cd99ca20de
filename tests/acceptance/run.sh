#!/usr/bin/env bash
# Drives the real program from outside: a virtual X server, the accessibility bus, real key
# and mouse input, and tiles compared with ImageMagick's crop of the same picture.
# Usage: tests/acceptance/run.sh [build folder, default build/default]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/default}" && pwd)
# The program must draw on the virtual X server (the test suite runs everything else offscreen).
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- /usr/bin/python3 "$root/tests/acceptance/acceptance.py" "$build/bin"
