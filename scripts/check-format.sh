#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what clang-format makes of it with the
# project's .clang-format. Run it with --fix to reformat those files instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=${CLANG_FORMAT:-clang-format-14}
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [[ ${1:-} == --fix ]]; then
  "$format" -i "${files[@]}"
  exit 0
fi
drift=()
for file in "${files[@]}"; do
  if ! "$format" "$file" | cmp -s - "$file"; then
    drift+=("$file")
  fi
done
if ((${#drift[@]} > 0)); then
  echo "These files differ from .clang-format (scripts/check-format.sh --fix reformats them):" >&2
  printf '  %s\n' "${drift[@]}" >&2
  exit 1
fi
echo "Formatting: ${#files[@]} files as .clang-format wants them."
