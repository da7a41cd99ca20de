#!/usr/bin/env bash
# Colour conversion in a pyramid: the same Deep Zoom pyramid (tile 254, overlap 1, .jpeg Q75)
# of a baseline JPEG that carries an Adobe RGB profile, four ways in one run, each into a
# fresh folder:
#   keep      parketon-cut --layout dz --colour keep   (pixels as stored: no conversion)
#   srgb      parketon-cut --layout dz                 (the default: converted to sRGB)
#   vips      vips dzsave                              (no conversion)
#   vips-srgb vips icc_transform ... out.dz[container=fs] srgb --embedded --intent relative
#             (dzsave behind
#             icc_transform, in one pipeline: vips 8.14's dzsave has no conversion of its own)
# and prints wall time, processor time, peak RSS and files of each, then the best of the
# rounds with the targets: srgb at most 1.25 x keep, vips-srgb at least 2 x srgb's wall time,
# srgb's peak no more than vips-srgb's.
#
#   bench/colour/bench.sh [BUILD_DIR]   (default build/default; build parketon-cut there first)
#   BENCH_JOBS=N threads for both (default nproc; vips through VIPS_CONCURRENCY);
#   BENCH_ROUNDS=N (default 3), the order turned round each round; BENCH_SIZE=WxH (default
#   8000x6000); BENCH_PICTURES=DIR keeps the picture there.
# Needs vips (libvips-tools), GNU time (/usr/bin/time) and icc-profiles-free.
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
size=${BENCH_SIZE:-8000x6000}
w=${size%x*} h=${size#*x}
work=$(mktemp -d "${TMPDIR:-/tmp}/parketon-colour-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
pics=${BENCH_PICTURES:-$work}
mkdir -p "$pics"
results=$work/results
: >"$results"
export results

# Photo-like noise of three bands, saved as a Q90 JPEG with the Adobe RGB profile.
pic=$pics/adobe-${w}x$h.jpg
if [[ ! -f $pic ]]; then
  vips gaussnoise "$work/n.v" "$w" "$h" --sigma 40
  vips gaussblur "$work/n.v" "$work/b.v" 1.5
  vips cast "$work/b.v" "$work/c.v" uchar
  vips flip "$work/c.v" "$work/f.v" horizontal
  vips flip "$work/c.v" "$work/g.v" vertical
  vips bandjoin "$work/c.v $work/f.v $work/g.v" "$work/rgb.v"
  vips copy "$work/rgb.v" "$pic[Q=90,profile=$adobe]"
  rm -f "$work"/*.v
fi

# run NAME COMMAND...: times one run into a fresh $work/out; keeps the figures in $results.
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
      printf "  %-9s %7.2f s wall %7.2f s cpu %6.0f MB peak RSS %6d files\n", name, wall, cpu, rss, files
      printf "%s %.3f %.3f %.1f\n", name, wall, cpu, rss >> ENVIRON["results"]
    }' "$work/time-$name.txt"
  rm -rf "$work/out"
}

one() {
  case $1 in
    keep) run keep "$cut" "$pic" --layout dz --format jpg --colour keep --jobs "$jobs" --quiet \
            --out "$work/out/pic" ;;
    srgb) run srgb "$cut" "$pic" --layout dz --format jpg --jobs "$jobs" --quiet \
            --out "$work/out/pic" ;;
    vips) run vips vips dzsave "$pic" "$work/out/pic" --suffix '.jpeg[Q=75]' ;;
    vips-srgb) run vips-srgb vips icc_transform "$pic" "$work/out/pic.dz[container=fs,suffix=.jpeg[Q=75]]" \
                 srgb --embedded --intent relative ;;
  esac
}

cat "$pic" >/dev/null
for ((round = 1; round <= rounds; round++)); do
  echo "round $round: $w x $h JPEG with an Adobe RGB profile, jobs $jobs, load $(cut -d' ' -f1-3 /proc/loadavg)"
  order=(keep srgb vips vips-srgb)
  ((round % 2 == 0)) && order=(vips-srgb vips srgb keep)
  for name in "${order[@]}"; do one "$name"; done
done

echo "best of $rounds round(s) (wall, cpu), highest peak"
awk '
  { if (!($1 in wall) || $2 < wall[$1]) wall[$1] = $2
    if (!($1 in cpu) || $3 < cpu[$1]) cpu[$1] = $3
    if ($4 > rss[$1]) rss[$1] = $4 }
  END {
    for (n in wall) printf "  %-9s %7.2f s wall %7.2f s cpu %6.0f MB\n", n, wall[n], cpu[n], rss[n]
    cost = wall["srgb"] / wall["keep"]; speed = wall["vips-srgb"] / wall["srgb"]
    printf "  conversion: srgb / keep %.2f wall, %.2f cpu (target <= 1.25): %s\n", cost, cpu["srgb"] / cpu["keep"], (cost <= 1.25) ? "met" : "NOT MET"
    printf "  against vips: vips-srgb / srgb %.2f wall (target >= 2): %s\n", speed, (speed >= 2) ? "met" : "NOT MET"
    printf "  peak: srgb %.0f MB, vips-srgb %.0f MB (target: no more): %s\n", rss["srgb"], rss["vips-srgb"], (rss["srgb"] <= rss["vips-srgb"]) ? "met" : "NOT MET"
  }' "$results"
