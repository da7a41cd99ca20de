#!/usr/bin/env bash
# Builds the Debian package from a built build folder (default: build/default) and checks it:
# lintian (no error, no warning), the desktop entry and the AppStream data, then unpacks it
# into a scratch folder and runs the programs from there: versions, a cut, the window
# (offscreen), the language files found under share/, a man page and a completion for every
# program. Last, it builds the man pages, the programs' resources and the package again with the
# clock 400 days ahead: the two packages must be the same bytes, every date in them the
# changelog's. About a minute;
# `scripts/test.sh` runs it after the normal build's tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/default}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "check-package: $*" >&2; failures=$((failures + 1)); }

echo "--- package"
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build/package" >/dev/null
deb=$(ls "$build"/package/parketon_*.deb)
echo "$deb"

echo "--- lintian"
lintian --fail-on error,warning --display-level '>=warning' "$deb" 2>&1 |
  grep -v 'running with root privileges' || true
if ! lintian --fail-on error,warning "$deb" >/dev/null 2>&1; then fail "lintian reports errors or warnings"; fi

dpkg-deb -x "$deb" "$scratch/root"
usr=$scratch/root/usr

echo "--- desktop entry, AppStream data"
desktop-file-validate "$usr/share/applications/parketon.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net --no-color "$usr"/share/metainfo/*.metainfo.xml || fail "appstreamcli validate"

echo "--- programs from the unpacked package"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
for path in "$usr"/bin/*; do
  program=$(basename "$path")
  answer=$("$path" --version)
  [[ $answer == "$program $version" ]] || fail "$program --version says \"$answer\", not \"$program $version\""
done
languages=$("$usr/bin/parketon" --languages)
echo "$languages"
grep -qxF "Language folder: $usr/share/parketon/Lang/" <<<"$languages" ||
  fail "parketon does not take its language files from $usr/share/parketon/Lang/"
grep -q "^1033  $usr/share/parketon/Lang/.*\.lng" <<<"$languages" || fail "no English language file found"

# A 100 x 50 bitmap: 24-bit, bottom-up, rows padded to 4 bytes (300 bytes, no padding).
python3 - "$scratch/picture.bmp" <<'PY'
import struct, sys
w, h = 100, 50
pixels = bytes([0, 0, 255]) * (w * h)
header = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
open(sys.argv[1], 'wb').write(header + info + pixels)
PY
"$usr/bin/parketon-cut" "$scratch/picture.bmp" --out "$scratch/tiles" --quiet
tiles=$(find "$scratch/tiles" -name '*.bmp' | wc -l)
[[ $tiles == 6 ]] || fail "parketon-cut wrote $tiles tiles, not 6"

# The window, offscreen, with a picture from its command line: still running after 3 s.
status=0
QT_QPA_PLATFORM=offscreen timeout 3 "$usr/bin/parketon" "$scratch/picture.bmp" || status=$?
[[ $status == 124 ]] || fail "the window ended with status $status instead of running"

echo "--- man pages and completion of every program"
source /usr/share/bash-completion/bash_completion
for program in "$usr"/bin/*; do
  name=$(basename "$program")
  page=$usr/share/man/man1/$name.1.gz
  if [[ ! -f $page ]]; then fail "no man page for $name"; continue; fi
  completion=$usr/share/bash-completion/completions/$name
  if [[ ! -f $completion ]]; then fail "no bash completion for $name"; continue; fi
  help=$("$program" --help)
  options=$(grep -oE -- '(^|[ ,])--[a-z][a-z-]*' <<<"$help" | tr -d ' ,' | sort -u)
  for option in $options; do
    zcat "$page" | grep -qF -- "${option//-/\\-}" || fail "$name(1) does not mention $option"
  done
  # shellcheck disable=SC1090
  source "$completion"
  COMP_WORDS=("$program" --) COMP_CWORD=1 COMP_LINE="$program --" COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _parketon_program "$program" -- "$program" 2>/dev/null || true  # compopt needs real completion
  # "--opt=" is how an option with an optional value is offered.
  offered=$(printf '%s\n' "${COMPREPLY[@]%=}" | sort -u)
  [[ $offered == "$options" ]] || fail "completion of $name offers \"${COMPREPLY[*]}\", not the options of --help"
  # Each option whose placeholder lists its values offers exactly those.
  while read -r option values; do
    COMP_WORDS=("$program" "$option" "") COMP_CWORD=2 COMP_LINE="$program $option " COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _parketon_program "$program" "" "$option" || true
    [[ "${COMPREPLY[*]}" == "${values//|/ }" ]] ||
      fail "completion of $name $option offers \"${COMPREPLY[*]}\", not \"${values//|/ }\""
  done < <(grep -oE -- '--[a-z][a-z-]* <[a-z0-9]+(\|[a-z0-9]+)+>' <<<"$help" | tr -d '<>')
done
zcat "$usr/share/man/man1/parketon-cut.1.gz" | grep -qF 'pad|keep|drop' || fail "parketon-cut(1) lacks --edge's values"
# --from takes a list file, or - for standard input: both are offered.
cut_program=$usr/bin/parketon-cut
COMP_WORDS=("$cut_program" --from "") COMP_CWORD=2 COMP_LINE="$cut_program --from " COMP_POINT=${#COMP_LINE}
COMPREPLY=()
pushd "$scratch" >/dev/null
_parketon_program "$cut_program" "" --from || true
popd >/dev/null
[[ " ${COMPREPLY[*]} " == *" picture.bmp "* && " ${COMPREPLY[*]} " == *" - "* ]] ||
  fail "completion of parketon-cut --from offers \"${COMPREPLY[*]}\", not the files and -"
# help2man takes a description that starts with a dash for more of the option's name: each
# option's entry is titled by its names and placeholder alone.
for name in parketon-cut parketon-join; do
  garbled=$(zcat "$usr/share/man/man1/$name.1.gz" | grep -A1 -E '^\.TP$' | grep -E '^\\fB\\-' |
    grep -v -E '^(\\fB\\-[^ ]*\\fR(, )?)+( <[^>]*>|\[=.*\])?$' || true)
  [[ -z $garbled ]] || fail "$name(1) has entries whose title runs into the description: $garbled"
done

echo "--- the same package when made 400 days later"
# The changelog's date, which the build takes for every date in the package.
changelog_date=$(sed -n 's/^ -- .*>  \(.*\)$/\1/p' "$root/resources/debian/changelog" | head -1)
epoch=$(date -u -d "$changelog_date" +%s)
month_year=$(LC_ALL=C date -u -d "@$epoch" '+%B %Y')
zcat "$usr/share/man/man1/parketon.1.gz" | grep -q "^\.TH .* \"$month_year\" " ||
  fail "parketon(1) is not dated $month_year, the changelog's month: $(zcat "$usr/share/man/man1/parketon.1.gz" | grep '^\.TH')"
times=$(dpkg-deb --fsys-tarfile "$deb" | tar -t -v --full-time -f - | awk '{print $4 " " $5}' | sort -u)
[[ $times == "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" ]] ||
  fail "the files in the package are not all dated $changelog_date: $(tr '\n' ',' <<<"$times")"
cp "$deb" "$scratch/first.deb"
# As from a checkout made then: the files compiled into the programs as Qt resources are newer,
# and the man pages are made again.
find "$build" -name '*.qrc' -exec sed -n 's|.*<file[^>]*>\(.*\)</file>.*|\1|p' {} + |
  xargs -r -d '\n' touch
rm -f "$build"/man/*.1.gz
# NO_FAKE_STAT: only the clock moves, the build tool still sees the files' real times.
later=(env -u SOURCE_DATE_EPOCH NO_FAKE_STAT=1 faketime -f +400d)
"${later[@]}" cmake --build "$build" >/dev/null
"${later[@]}" cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/later" >/dev/null
again=$(ls "$scratch"/later/parketon_*.deb)
if ! cmp -s "$scratch/first.deb" "$again"; then
  fail "the package made 400 days later differs from the first one"
  dpkg-deb -x "$again" "$scratch/later-root"
  diff <(dpkg-deb -I "$scratch/first.deb" control) <(dpkg-deb -I "$again" control) || true
  diff <(dpkg-deb -c "$scratch/first.deb") <(dpkg-deb -c "$again") | head -n 6 || true
  for file in $(cd "$scratch/root" && find . -type f | sort); do
    cmp -s "$scratch/root/$file" "$scratch/later-root/$file" || echo "  differs: $file" >&2
  done
fi

if ((failures > 0)); then
  echo "check-package: $failures failure(s)" >&2
  exit 1
fi
echo "check-package: all passed"
