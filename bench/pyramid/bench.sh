#!/usr/bin/env bash
# Pyramids: parketon-cut --layout against vips dzsave with the same settings, in the same run,
# each into a fresh folder; prints wall time, processor time (user + system), peak RSS and the
# number of files of each, then the best of the rounds and vips / ours.
#   1. a 16000 x 12000 baseline JPEG to --layout dz --format jpg (tile 254, overlap 1, .jpeg);
#   2. a 43200 x 21600 picture to --layout google --format png (tile 256).
# The pictures are noise blurred a little (photo-like to the encoders), made by vips once.
#
#   bench/pyramid/bench.sh [BUILD_DIR]   (default build/default; build parketon-cut there first)
#   BENCH_CASES="dz google" (default both); BENCH_JOBS=N threads for ours (default nproc);
#   BENCH_GOOGLE_SOURCE=png|bmp the 43200 x 21600 picture's format (default png); a BMP is read
#   band by band by parketon-cut, while vips reads BMP through ImageMagick.
#   BENCH_PICTURES=DIR keep the pictures in DIR and make them only when missing (default: made
#   in the scratch folder and removed); BENCH_ROUNDS=N rounds (default 1), vips first in odd
#   rounds and ours first in even ones; BENCH_DIVIDE=N divides both pictures' sides by N (a quick
#   check of the script, or a picture small enough for a profiler).
# Needs vips (libvips-tools) and GNU time (/usr/bin/time). Scratch space: about 15 GB for case 2.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
cut=$build/bin/parketon-cut
[[ -x $cut ]] || { echo "missing $cut: cmake --build $build --target parketon-cut" >&2; exit 2; }
command -v vips >/dev/null || { echo "vips not found: apt-get install libvips-tools" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "GNU time not found: apt-get install time" >&2; exit 2; }
cases=${BENCH_CASES:-dz google}
jobs=${BENCH_JOBS:-$(nproc)}
rounds=${BENCH_ROUNDS:-1}
divide=${BENCH_DIVIDE:-1}
dz_w=$((16000 / divide)) dz_h=$((12000 / divide))
google_w=$((43200 / divide)) google_h=$((21600 / divide))
work=$(mktemp -d "${TMPDIR:-/tmp}/parketon-pyramid-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
pics=${BENCH_PICTURES:-$work}
mkdir -p "$pics"
results=$work/results
: >"$results"

# picture W H OUT: photo-like noise of three bands, saved by its extension.
picture() {
  vips gaussnoise "$work/n.v" "$1" "$2" --sigma 40
  vips gaussblur "$work/n.v" "$work/b.v" 1.5
  vips cast "$work/b.v" "$work/c.v" uchar
  vips flip "$work/c.v" "$work/f.v" horizontal
  vips flip "$work/c.v" "$work/g.v" vertical
  vips bandjoin "$work/c.v $work/f.v $work/g.v" "$3"
  rm -f "$work"/[nbcfg].v
}

# run CASE NAME OUT_FOLDER COMMAND...: times one run into a fresh folder; keeps the figures
# in $results.
run() {
  local case=$1 name=$2 out=$3
  shift 3
  rm -rf "$out"
  mkdir -p "$out"
  /usr/bin/time -v "$@" >/dev/null 2>"$work/time-$name.txt" || {
    echo "$name failed:"
    tail -5 "$work/time-$name.txt"
    return 1
  }
  awk -v c="$case" -v name="$name" -v files="$(find "$out" -type f | wc -l)" '
    /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); wall = (n == 3) ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2] }
    /User time/ { cpu += $NF } /System time/ { cpu += $NF }
    /Maximum resident set size/ { rss = $NF / 1024 }
    END {
      printf "  %-8s %8.1f s wall %8.1f s cpu %7.0f MB peak RSS %7d files\n", name, wall, cpu, rss, files
      printf "%s %s %.2f %.2f %.1f\n", c, name, wall, cpu, rss >> ENVIRON["results"]
    }' "$work/time-$name.txt"
  rm -rf "$out"
}
export results

# pair CASE PICTURE VIPS_ARGS -- OURS_ARGS: one round of both tools, taking turns.
round=0
pair() {
  local case=$1 pic=$2 vips_args=() ours_args=()
  shift 2
  while [[ $1 != -- ]]; do vips_args+=("$1"); shift; done
  shift
  ours_args=("$@")
  if ((round % 2 == 1)); then
    run "$case" vips "$work/out-vips" vips dzsave "$pic" "$work/out-vips/pic" "${vips_args[@]}"
    run "$case" parketon "$work/out-ours" "$cut" "$pic" "${ours_args[@]}" --jobs "$jobs" --quiet \
      --out "$work/out-ours/pic"
  else
    run "$case" parketon "$work/out-ours" "$cut" "$pic" "${ours_args[@]}" --jobs "$jobs" --quiet \
      --out "$work/out-ours/pic"
    run "$case" vips "$work/out-vips" vips dzsave "$pic" "$work/out-vips/pic" "${vips_args[@]}"
  fi
}

for ((round = 1; round <= rounds; round++)); do
  for c in $cases; do
    case $c in
      dz)
        pic=$pics/dz-${dz_w}x$dz_h.jpg
        [[ -f $pic ]] || picture $dz_w $dz_h "${pic}[Q=90]"
        cat "$pic" >/dev/null
        echo "round $round, dz: $dz_w x $dz_h baseline JPEG, tile 254, overlap 1, .jpeg Q75 (jobs $jobs), load $(cut -d' ' -f1-3 /proc/loadavg)"
        pair dz "$pic" --layout dz --suffix '.jpeg[Q=75]' -- --layout dz --format jpg
        ;;
      google)
        ext=${BENCH_GOOGLE_SOURCE:-png}
        pic=$pics/google-${google_w}x$google_h.$ext
        [[ -f $pic ]] || picture $google_w $google_h "$pic"
        cat "$pic" >/dev/null
        echo "round $round, google: $google_w x $google_h $ext, tile 256, .png (jobs $jobs), load $(cut -d' ' -f1-3 /proc/loadavg)"
        pair google "$pic" --layout google --suffix .png -- --layout google --format png
        ;;
      *) echo "unknown case $c (dz, google)" >&2; exit 2 ;;
    esac
  done
done

echo "best of $rounds round(s), highest peak; vips / ours"
awk '
  { k = $1 " " $2; if (!(k in wall) || $3 < wall[k]) wall[k] = $3
    if (!(k in cpu) || $4 < cpu[k]) cpu[k] = $4
    if ($5 > rss[k]) rss[k] = $5; cases[$1] = 1 }
  END {
    for (c in cases) {
      o = c " parketon"; v = c " vips"
      if (!(o in wall) || !(v in wall)) continue
      printf "  %-7s ours %.1f s wall %.1f s cpu %.0f MB; vips %.1f s wall %.1f s cpu %.0f MB; vips / ours: wall %.2f, cpu %.2f (target: wall >= 2, our peak <= vips)\n",
        c, wall[o], cpu[o], rss[o], wall[v], cpu[v], rss[v], wall[v] / wall[o], cpu[v] / cpu[o]
    }
  }' "$results"
