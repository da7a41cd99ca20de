#!/usr/bin/env bash
# Builds the fuzz targets (the "fuzz" preset, clang 14) when needed and runs each one over its
# committed corpus in fuzz/corpus/<target>/: the seeds and the minimised inputs of every bug
# found so far. Any crash, sanitizer report or broken invariant fails the script.
#   fuzz/replay.sh            build, then replay every target
#   fuzz/replay.sh fuzz_bmp   replay only the named targets
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
jobs=$(nproc)
(( jobs > 2 )) && jobs=2

cmake --preset fuzz -S "$root" >/dev/null
cmake --build "$build" --target fuzz_all -j "$jobs"

targets=("$@")
if (( ${#targets[@]} == 0 )); then
  for dir in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

failed=0
for target in "${targets[@]}"; do
  binary="$build/fuzz/$target"
  mapfile -t inputs < <(find "$root/fuzz/corpus/$target" -type f | sort)
  if [[ ! -x "$binary" ]] || (( ${#inputs[@]} == 0 )); then
    echo "FAIL $target: no binary or no corpus"
    failed=1
    continue
  fi
  log=$(mktemp)
  # A list of files runs each once and adds nothing to the corpus.
  if timeout 120 "$binary" -rss_limit_mb=4096 -timeout=30 "${inputs[@]}" >"$log" 2>&1; then
    echo "ok   $target (${#inputs[@]} inputs)"
  else
    echo "FAIL $target"
    tail -n 40 "$log"
    failed=1
  fi
  rm -f "$log"
done
exit $failed
