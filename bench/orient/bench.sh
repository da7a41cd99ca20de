#!/usr/bin/env bash
# Orientation in pyramids: one baseline JPEG, stored on its side with Exif orientation 6, and the
# same file with its tag set to 1, each made a --layout dz pyramid by parketon-cut (orientation
# applied, the default) and by vips dzsave (loaded with [autorotate]), in the same run, each into
# a fresh folder; prints wall time, processor time (user + system), peak RSS and the number of
# files of each, then the best of the rounds: our orientation 6 over our 1 (target: at most
# 1.25) and vips's 6 over our 6 (target: at least 2, our peak at most vips's).
#
#   bench/orient/bench.sh [BUILD_DIR]   (default build/default; build parketon-cut there first)
#   BENCH_JOBS=N threads for both (default nproc; VIPS_CONCURRENCY for vips); BENCH_ROUNDS=N
#   rounds (default 1), vips first in odd rounds and ours first in even ones; BENCH_SIZE=WxH the
#   picture as shown (default 16000x12000); BENCH_PICTURES=DIR keep the pictures in DIR.
# Needs vips (libvips-tools), GNU time (/usr/bin/time) and /usr/bin/python3. Scratch space:
# the picture's raw size twice over in $TMPDIR (our spooled copy and vips's).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
cut=$build/bin/parketon-cut
[[ -x $cut ]] || { echo "missing $cut: cmake --build $build --target parketon-cut" >&2; exit 2; }
command -v vips >/dev/null || { echo "vips not found: apt-get install libvips-tools" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "GNU time not found: apt-get install time" >&2; exit 2; }
jobs=${BENCH_JOBS:-$(nproc)}
export VIPS_CONCURRENCY=$jobs
rounds=${BENCH_ROUNDS:-1}
size=${BENCH_SIZE:-16000x12000}
shown_w=${size%x*} shown_h=${size#*x}
work=$(mktemp -d "${TMPDIR:-/tmp}/parketon-orient-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
pics=${BENCH_PICTURES:-$work}
mkdir -p "$pics"
results=$work/results
: >"$results"
export results

# tagged IN OUT N: the JPEG IN with an APP1 Exif segment of orientation N after its SOI, the
# compressed data untouched.
tagged() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
tiff = b"II*\0" + struct.pack("<IH", 8, 1) + struct.pack("<HHIHH", 0x0112, 3, 1, int(sys.argv[3]), 0) + b"\0\0\0\0"
app1 = b"Exif\0\0" + tiff
open(sys.argv[2], "wb").write(data[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + data[2:])
PY
}

# The stored picture: photo-like noise, as tall as the shown one is wide.
o6=$pics/orient6-${size}.jpg
o1=$pics/orient1-${size}.jpg
if [[ ! -f $o6 || ! -f $o1 ]]; then
  vips gaussnoise "$work/n.v" "$shown_h" "$shown_w" --sigma 40
  vips gaussblur "$work/n.v" "$work/b.v" 1.5
  vips cast "$work/b.v" "$work/c.v" uchar
  vips flip "$work/c.v" "$work/f.v" horizontal
  vips flip "$work/c.v" "$work/g.v" vertical
  vips bandjoin "$work/c.v $work/f.v $work/g.v" "$work/plain.jpg[Q=90,strip]"
  rm -f "$work"/[nbcfg].v
  tagged "$work/plain.jpg" "$o6" 6
  tagged "$work/plain.jpg" "$o1" 1
  rm -f "$work/plain.jpg"
fi
cat "$o6" "$o1" >/dev/null

# run NAME OUT_FOLDER COMMAND...: times one run into a fresh folder; keeps the figures.
run() {
  local name=$1 out=$2
  shift 2
  rm -rf "$out"
  mkdir -p "$out"
  /usr/bin/time -v "$@" >/dev/null 2>"$work/time-$name.txt" || {
    echo "$name failed:"
    tail -5 "$work/time-$name.txt"
    return 1
  }
  awk -v name="$name" -v files="$(find "$out" -type f | wc -l)" '
    /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); wall = (n == 3) ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2] }
    /User time/ { cpu += $NF } /System time/ { cpu += $NF }
    /Maximum resident set size/ { rss = $NF / 1024 }
    END {
      printf "  %-10s %8.1f s wall %8.1f s cpu %7.0f MB peak RSS %7d files\n", name, wall, cpu, rss, files
      printf "%s %.2f %.2f %.1f\n", name, wall, cpu, rss >> ENVIRON["results"]
    }' "$work/time-$name.txt"
  rm -rf "$out"
}

ours() { run "ours-$1" "$work/out-ours" "$cut" "$2" --layout dz --format jpg --jobs "$jobs" --quiet --out "$work/out-ours/pic"; }
theirs() { run "vips-$1" "$work/out-vips" vips dzsave "$2[autorotate]" "$work/out-vips/pic" --suffix '.jpeg[Q=75]'; }

for ((round = 1; round <= rounds; round++)); do
  echo "round $round: $shown_w x $shown_h as shown, baseline JPEG, dz tile 254 overlap 1 Q75 (jobs $jobs), load $(cut -d' ' -f1-3 /proc/loadavg)"
  if ((round % 2 == 1)); then
    theirs 6 "$o6"; ours 6 "$o6"; ours 1 "$o1"; theirs 1 "$o1"
  else
    ours 1 "$o1"; theirs 1 "$o1"; theirs 6 "$o6"; ours 6 "$o6"
  fi
done

echo "best of $rounds round(s), highest peak"
awk '
  { if (!($1 in wall) || $2 < wall[$1]) wall[$1] = $2
    if (!($1 in cpu) || $3 < cpu[$1]) cpu[$1] = $3
    if ($4 > rss[$1]) rss[$1] = $4 }
  END {
    printf "  ours 6 / ours 1: wall %.2f, cpu %.2f, peak %.0f / %.0f MB (target: wall <= 1.25)\n",
      wall["ours-6"] / wall["ours-1"], cpu["ours-6"] / cpu["ours-1"], rss["ours-6"], rss["ours-1"]
    printf "  vips 6 / ours 6: wall %.2f, cpu %.2f, peak vips %.0f MB, ours %.0f MB (target: wall >= 2, our peak <= vips)\n",
      wall["vips-6"] / wall["ours-6"], cpu["vips-6"] / cpu["ours-6"], rss["vips-6"], rss["ours-6"]
  }' "$results"
