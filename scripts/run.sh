#!/usr/bin/env bash
# Installs what is missing, builds Parketon and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake --preset default -S "$root" >/dev/null
cmake --build "$root/build/default" \
  --target parketon parketon-cut parketon-join parketon_language_files

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && "${QT_QPA_PLATFORM:-}" != offscreen ]]; then
  echo "Built $root/build/default/bin/parketon, but there is no display to show it on." >&2
  echo "Start it in a virtual X server instead:  xvfb-run -a $root/build/default/bin/parketon" >&2
  exit 1
fi
exec "$root/build/default/bin/parketon"
