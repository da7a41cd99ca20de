#!/usr/bin/env bash
# A publisher's pyramid: a camera-like JPEG stored on its side (Exif orientation 6) with an
# Adobe RGB profile, made a --layout dz pyramid by parketon-cut as a viewer must see it (turned
# and converted to sRGB, the pyramid's defaults), against the same file cut as stored
# (--orientation stored --colour keep: the same pyramid without either), and against vips
# dzsave doing both (icc_transform of the file loaded with [autorotate], in one pipeline), in
# the same run. Prints wall time, processor time, peak RSS, then the best of the rounds: the
# cost of both (target: at most 1.25 x as stored) and vips over ours (target: at least 2, our
# peak at most vips's).
#
#   bench/pyramid/publish.sh [BUILD_DIR]   (default build/default; build parketon-cut first)
#   BENCH_JOBS=N threads for both (default nproc); BENCH_ROUNDS=N (default 3); BENCH_SIZE=WxH
#   the picture as shown (default 16000x12000).
# Needs vips (libvips-tools), GNU time, icc-profiles-free, /usr/bin/python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
cut=$build/bin/parketon-cut
[[ -x $cut ]] || { echo "missing $cut: cmake --build $build --target parketon-cut" >&2; exit 2; }
command -v vips >/dev/null || { echo "vips not found: apt-get install libvips-tools" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "GNU time not found: apt-get install time" >&2; exit 2; }
adobe=/usr/share/color/icc/compatibleWithAdobeRGB1998.icc
[[ -f $adobe ]] || { echo "missing $adobe: apt-get install icc-profiles-free" >&2; exit 2; }
jobs=${BENCH_JOBS:-$(nproc)}
rounds=${BENCH_ROUNDS:-3}
size=${BENCH_SIZE:-16000x12000}
shown_w=${size%x*} shown_h=${size#*x}
work=$(mktemp -d "${TMPDIR:-/tmp}/parketon-publish-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
results=$work/results
: >"$results"
export results

# Photo-like noise, stored as tall as the shown picture is wide, with the Adobe RGB profile;
# then an APP1 Exif segment of orientation 6 after its SOI, the compressed data untouched.
pic=$work/publish.jpg
vips gaussnoise "$work/n.v" "$shown_h" "$shown_w" --sigma 40
vips gaussblur "$work/n.v" "$work/b.v" 1.5
vips cast "$work/b.v" "$work/c.v" uchar
vips flip "$work/c.v" "$work/f.v" horizontal
vips flip "$work/c.v" "$work/g.v" vertical
vips bandjoin "$work/c.v $work/f.v $work/g.v" "$work/rgb.v"
vips copy "$work/rgb.v" "$work/plain.jpg[Q=90,profile=$adobe]"
rm -f "$work"/[nbcfg].v "$work/rgb.v"
/usr/bin/python3 - "$work/plain.jpg" "$pic" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
tiff = b"II*\0" + struct.pack("<IH", 8, 1) + struct.pack("<HHIHH", 0x0112, 3, 1, 6, 0) + b"\0\0\0\0"
app1 = b"Exif\0\0" + tiff
open(sys.argv[2], "wb").write(data[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + data[2:])
PY
rm -f "$work/plain.jpg"

# run NAME COMMAND...: times one run into a fresh $work/out.
run() {
  local name=$1
  shift
  rm -rf "$work/out"
  mkdir -p "$work/out"
  VIPS_CONCURRENCY=$jobs /usr/bin/time -v "$@" >/dev/null 2>"$work/time-$name.txt" || {
    echo "$name failed:"
    tail -5 "$work/time-$name.txt"
    return 1
  }
  awk -v name="$name" -v files="$(find "$work/out" -type f | wc -l)" '
    /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); wall = (n == 3) ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2] }
    /User time/ { cpu += $NF } /System time/ { cpu += $NF }
    /Maximum resident set size/ { rss = $NF / 1024 }
    END {
      printf "  %-8s %7.2f s wall %7.2f s cpu %6.0f MB peak RSS %6d files\n", name, wall, cpu, rss, files
      printf "%s %.3f %.3f %.1f\n", name, wall, cpu, rss >> ENVIRON["results"]
    }' "$work/time-$name.txt"
  rm -rf "$work/out"
}

one() {
  case $1 in
    stored) run stored "$cut" "$pic" --layout dz --format jpg --orientation stored --colour keep \
              --jobs "$jobs" --quiet --out "$work/out/pic" ;;
    shown) run shown "$cut" "$pic" --layout dz --format jpg --jobs "$jobs" --quiet \
             --out "$work/out/pic" ;;
    vips) run vips vips icc_transform "$pic[autorotate]" \
            "$work/out/pic.dz[container=fs,suffix=.jpeg[Q=75]]" srgb --embedded --intent relative ;;
  esac
}

echo "picture: $size as shown, stored on its side with an Adobe RGB profile; $jobs threads;" \
  "load: $(uptime | sed 's/.*load/load/')"
for ((round = 1; round <= rounds; round++)); do
  order=(stored shown vips)
  ((round % 2 == 0)) && order=(vips shown stored)
  for name in "${order[@]}"; do one "$name"; done
done
echo "load after: $(uptime | sed 's/.*load/load/')"
awk '
  { if (!($1 in wall) || $2 < wall[$1]) { wall[$1] = $2; rss[$1] = $4 } }
  END {
    printf "best: as stored %.2f s; shown %.2f s, %.0f MB; vips %.2f s, %.0f MB\n",
      wall["stored"], wall["shown"], rss["shown"], wall["vips"], rss["vips"]
    printf "cost of orientation and colour %.2f (target <= 1.25); vips / ours %.2f (target >= 2)\n",
      wall["shown"] / wall["stored"], wall["vips"] / wall["shown"]
  }' "$results"
