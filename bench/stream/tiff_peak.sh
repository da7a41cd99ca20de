#!/bin/sh
# Peak memory and time of a flat cut of a large tiled BigTIFF into 1024 x 1024 tiles: one or
# two parketon-cut builds against libvips on the same picture in the same run,
#   parketon-cut big.tif --tile 1024 --format jpg --jobs 1|2 --out DIR
#   vips dzsave big.tif DIR --layout google --depth one --tile-size 1024 --overlap 0 --suffix .jpg
# vips once with VIPS_CONCURRENCY=2 and once with its default (a thread per core), and each of
# them again with PNG tiles (--format png / --suffix .png). Wall seconds, processor seconds
# (user + system) and peak resident memory come from /usr/bin/time; every run writes into a
# fresh folder, removed after it. The contenders take turns within each round (in reverse order
# in even rounds), so that a slow spell of the shared machine falls on all of them.
#
#   bench/stream/tiff_peak.sh BUILD_DIR [NEW_BUILD_DIR]
#     BUILD_DIR       a build whose bin/parketon-cut is timed (/work/baseline, build/default)
#     NEW_BUILD_DIR   a second build timed beside it: the first is then "old", this one "new",
#                     and new / old is printed for each row, as bench/compare.sh does
#   BENCH_ROUNDS=N            rounds (default 2; 0 only makes the picture)
#   BENCH_FORMATS="jpg png"   tile formats (default both)
#   BENCH_PICTURES=DIR        where the picture is kept between runs (default
#                             ${TMPDIR:-/tmp}/parketon-tiff-peak); made there with libvips when
#                             missing or when its size does not match the one recorded
#   BENCH_SIZE=N              the picture's side (default 40000; a multiple of 5)
#   BENCH_COMPRESSION=C       the TIFF's tile compression: deflate (default), jpeg (quality 90),
#                             zstd or lzw; each is its own cached file
#   BENCH_TILE=N              the cut's tile side (default 1024)
#
# The picture: RGB, 8 bits, 256 x 256 tiles, BigTIFF, deflate with the horizontal predictor, an
# 8000 x 8000 block repeated 5 x 5 (libvips makes the block once and streams the repeats into
# the file). The block is what a scan of a textured surface looks like to a decoder: a luminance
# of large and small Perlin structures, a faint colour cast per band and a grain of blurred
# Gaussian noise per band. Deflate keeps about half of its bytes (52 %: 2.5 GB for 40000 x
# 40000), as of a grainy scan rather than the few percent of flat colour, so inflating it costs
# what a real scan costs (libvips reads it on one thread in about 20 s). Making it takes about
# 1.5 minutes.
#
# Disk: the picture (2.5 GB for deflate) and one run's tiles (about 0.1 GB of JPEG or 2-3.7 GB
# of PNG tiles); the script checks the free space before it writes either.
set -eu

USAGE="usage: bench/stream/tiff_peak.sh BUILD_DIR [NEW_BUILD_DIR]"
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "$USAGE" >&2; exit 2; }
case $1 in -h | --help) sed -n '2,/^set -eu/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;; esac
BUILD1=$1
BUILD2=${2:-}
for b in "$BUILD1" $BUILD2; do
  [ -x "$b/bin/parketon-cut" ] || { echo "missing $b/bin/parketon-cut: cmake --build $b --target parketon-cut" >&2; exit 2; }
done
command -v vips > /dev/null || { echo "missing vips (Debian libvips-tools)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian time)" >&2; exit 2; }

ROUNDS=${BENCH_ROUNDS:-2}
FORMATS=${BENCH_FORMATS:-jpg png}
SIZE=${BENCH_SIZE:-40000}
TILE=${BENCH_TILE:-1024}
COMPRESSION=${BENCH_COMPRESSION:-deflate}
PICS=${BENCH_PICTURES:-${TMPDIR:-/tmp}/parketon-tiff-peak}
[ $((SIZE % 5)) -eq 0 ] || { echo "BENCH_SIZE: a multiple of 5" >&2; exit 2; }
for f in $FORMATS; do
  case $f in jpg | png) ;; *) echo "BENCH_FORMATS: jpg, png" >&2; exit 2 ;; esac
done
case $COMPRESSION in
  deflate | zstd | lzw) SAVEOPTS="compression=$COMPRESSION,predictor=horizontal" ;;
  jpeg) SAVEOPTS="compression=jpeg,Q=90" ;;
  *) echo "BENCH_COMPRESSION: deflate, jpeg, zstd or lzw" >&2; exit 2 ;;
esac

# free_mb DIR: megabytes free on DIR's file system.
free_mb() { df -Pk "$1" | awk 'NR == 2 { printf "%d", $4 / 1024 }'; }
# need_mb DIR MB WHAT: stops when DIR has less than MB free.
need_mb() {
  if [ "$(free_mb "$1")" -lt "$2" ]; then
    echo "not enough space on $1 for $3: $(free_mb "$1") MB free, $2 MB needed" >&2
    exit 2
  fi
}
RAW_MB=$((SIZE / 8 * SIZE * 3 / 131072)) # the decoded picture

# A signal ends the script through its exit trap, which removes what it was writing.
trap 'exit 1' INT TERM HUP PIPE
mkdir -p "$PICS"
PIC=$PICS/big-${SIZE}x$SIZE-$COMPRESSION.tif

# picture_ok: the cached picture is whole (the byte count recorded when it was made) and has
# the size and bands asked for.
picture_ok() {
  [ -f "$PIC" ] && [ -f "$PIC.size" ] || return 1
  [ "$(stat -c %s "$PIC")" = "$(cat "$PIC.size")" ] || return 1
  [ "$(vipsheader -f width "$PIC")" = "$SIZE" ] && [ "$(vipsheader -f height "$PIC")" = "$SIZE" ] &&
    [ "$(vipsheader -f bands "$PIC")" = 3 ]
}

make_picture() {
  echo "making $PIC ($COMPRESSION)"
  rm -f "$PIC" "$PIC.size" "$PIC.part.tif"
  need_mb "$PICS" $((RAW_MB + RAW_MB / 25 * 8)) "the picture"
  tmp=$(mktemp -d "$PICS/make.XXXXXX")
  trap 'rm -rf "$tmp" "$PIC.part.tif"' EXIT
  s=$((SIZE / 5))
  # Luminance: large and small Perlin structures.
  vips perlin "$tmp/a.v" $s $s --cell-size 509 --seed 7
  vips perlin "$tmp/b.v" $s $s --cell-size 37 --seed 8
  vips linear "$tmp/a.v" "$tmp/a2.v" 150 128
  vips linear "$tmp/b.v" "$tmp/b2.v" 40 0
  vips add "$tmp/a2.v" "$tmp/b2.v" "$tmp/lum.v"
  rm -f "$tmp/a.v" "$tmp/b.v" "$tmp/a2.v" "$tmp/b2.v"
  # Per band: a faint colour cast and a grain.
  for k in 0 1 2; do
    vips perlin "$tmp/t.v" $s $s --cell-size 2011 --seed $((k + 11))
    vips linear "$tmp/t.v" "$tmp/t2.v" 25 0
    vips gaussnoise "$tmp/n.v" $s $s --sigma 7 --mean 0 --seed $((k + 21))
    vips gaussblur "$tmp/n.v" "$tmp/g.v" 0.6
    vips add "$tmp/lum.v" "$tmp/t2.v" "$tmp/s1.v"
    vips add "$tmp/s1.v" "$tmp/g.v" "$tmp/s2.v"
    vips cast "$tmp/s2.v" "$tmp/c$k.v" uchar
    rm -f "$tmp/t.v" "$tmp/t2.v" "$tmp/n.v" "$tmp/g.v" "$tmp/s1.v" "$tmp/s2.v"
  done
  vips bandjoin "$tmp/c0.v $tmp/c1.v $tmp/c2.v" "$tmp/block.v"
  rm -f "$tmp"/c?.v "$tmp/lum.v"
  vips replicate "$tmp/block.v" \
    "$PIC.part.tif[tile,tile-width=256,tile-height=256,bigtiff,$SAVEOPTS]" 5 5
  mv "$PIC.part.tif" "$PIC"
  stat -c %s "$PIC" > "$PIC.size"
  rm -rf "$tmp"
  trap - EXIT
}

if picture_ok; then echo "reusing $PIC"; else make_picture; picture_ok || { echo "could not make $PIC" >&2; exit 1; }; fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/parketon-tiff-peak-run.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
OUT=$WORK/out
RESULTS=$WORK/results
: > "$RESULTS"
need_mb "$WORK" $((RAW_MB * 9 / 10)) "one run's tiles" # vips's PNG tiles: 0.8 of the pixels
ACROSS=$(((SIZE + TILE - 1) / TILE))
EXPECT=$((ACROSS * ACROSS))

if [ -n "$BUILD2" ]; then CUTS="old new"; else CUTS=parketon; fi
CONTENDERS=
for c in $CUTS; do CONTENDERS="$CONTENDERS $c:j1"; done
for c in $CUTS; do CONTENDERS="$CONTENDERS $c:j2"; done
CONTENDERS="$CONTENDERS vips:c2 vips:default"
REVERSED=
for c in $CONTENDERS; do REVERSED="$c $REVERSED"; done

# run FORMAT CONTENDER ROUND: one run into a fresh $OUT, its figures printed and appended to
# $RESULTS as "FORMAT CONTENDER ROUND WALL CPU PEAK_MB TILES LOAD".
run() {
  r_fmt=$1 r_who=$2 r_round=$3
  rm -rf "$OUT"
  sync
  r_load=$(cut -d' ' -f1 /proc/loadavg)
  case $r_who in
    old:* | parketon:*) r_cut=$BUILD1/bin/parketon-cut ;;
    new:*) r_cut=$BUILD2/bin/parketon-cut ;;
  esac
  r_status=0
  case $r_who in
    *:j1 | *:j2)
      /usr/bin/time -f '%e %U %S %M' -o "$WORK/time" "$r_cut" "$PIC" --tile "$TILE" --format "$r_fmt" \
        --jobs "${r_who#*:j}" --out "$OUT" > "$WORK/log" 2>&1 || r_status=$? ;;
    vips:c2)
      VIPS_CONCURRENCY=2 /usr/bin/time -f '%e %U %S %M' -o "$WORK/time" vips dzsave "$PIC" "$OUT" \
        --layout google --depth one --tile-size "$TILE" --overlap 0 --suffix ".$r_fmt" > "$WORK/log" 2>&1 || r_status=$? ;;
    vips:default)
      env -u VIPS_CONCURRENCY /usr/bin/time -f '%e %U %S %M' -o "$WORK/time" vips dzsave "$PIC" "$OUT" \
        --layout google --depth one --tile-size "$TILE" --overlap 0 --suffix ".$r_fmt" > "$WORK/log" 2>&1 || r_status=$? ;;
  esac
  if [ "$r_status" -ne 0 ]; then
    echo "FAIL: $r_who ($r_fmt) exited with $r_status:" >&2
    tail -5 "$WORK/log" "$WORK/time" >&2
    exit 1
  fi
  # (vips also writes blank.png, the tile it leaves out when a tile is all background)
  r_tiles=$(find "$OUT" -type f -name "*.$r_fmt" ! -path "$OUT/blank.png" | wc -l)
  r_mb=$(du -sm "$OUT" | cut -f1)
  rm -rf "$OUT"
  if [ "$r_tiles" -ne "$EXPECT" ]; then
    echo "FAIL: $r_who ($r_fmt) wrote $r_tiles tiles, not $EXPECT" >&2
    exit 1
  fi
  awk -v f="$r_fmt" -v who="$r_who" -v round="$r_round" -v tiles="$r_tiles" -v mb="$r_mb" -v load="$r_load" '
    { printf "  %-3s %-13s %8.2f s wall %8.2f s cpu %7.1f MB peak  %d tiles, %d MB  (load %s)\n", f, who, $1, $2 + $3, $4 / 1024, tiles, mb, load
      printf "%s %s %s %.2f %.2f %.1f %d %s\n", f, who, round, $1, $2 + $3, $4 / 1024, tiles, load >> ENVIRON["RESULTS"] }' "$WORK/time"
}
export RESULTS

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uptime | sed 's/.*load/load/')"
echo "picture: $PIC, $SIZE x $SIZE RGB, 256 x 256 tiles, $COMPRESSION, $(stat -c %s "$PIC") bytes"
echo "cut into $TILE x $TILE tiles ($EXPECT), $ROUNDS round(s); $(vips --version); vips:default = $(nproc) threads"
[ -n "$BUILD2" ] && echo "old: $BUILD1  new: $BUILD2" || echo "parketon: $BUILD1"

round=1
while [ "$round" -le "$ROUNDS" ]; do
  echo "round $round, load $(cut -d' ' -f1-3 /proc/loadavg)"
  cat "$PIC" > /dev/null # into the page cache for everyone
  if [ $((round % 2)) -eq 1 ]; then order=$CONTENDERS; else order=$REVERSED; fi
  for f in $FORMATS; do
    for who in $order; do run "$f" "$who" "$round"; done
  done
  round=$((round + 1))
done

echo
echo "best of $ROUNDS round(s): best wall and processor seconds, peak MB (lowest-highest over the rounds)"
awk -v contenders="$CONTENDERS" -v formats="$FORMATS" -v rounds="$ROUNDS" '
  {
    k = $1 " " $2
    if (!(k in wall) || $4 < wall[k]) wall[k] = $4
    if (!(k in cpu) || $5 < cpu[k]) cpu[k] = $5
    if (!(k in lo) || $6 < lo[k]) lo[k] = $6
    if (!(k in hi) || $6 > hi[k]) hi[k] = $6
    w[k, $3] = $4
  }
  # median of the rounds own ratios a / b (of an even count, the mean of the middle two)
  function median(a, b,   n, i, j, t, r) {
    n = 0
    for (i = 1; i <= rounds; i++) if ((a, i) in w && (b, i) in w) r[++n] = w[a, i] / w[b, i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && r[j] < r[j - 1]; j--) { t = r[j]; r[j] = r[j - 1]; r[j - 1] = t }
    if (!n) return 0
    return n % 2 ? r[(n + 1) / 2] : (r[n / 2] + r[n / 2 + 1]) / 2
  }
  END {
    nc = split(contenders, cs, " "); nf = split(formats, fs, " ")
    printf "| tiles | contender | wall s | cpu s | peak MB | vips c2 / it, wall | vips default / it, wall |\n"
    printf "|---|---|---|---|---|---|---|\n"
    for (i = 1; i <= nf; i++) for (j = 1; j <= nc; j++) {
      f = fs[i]; c = cs[j]; k = f " " c
      if (!(k in wall)) continue
      v2 = f " vips:c2"; vd = f " vips:default"
      printf "| %s | %s | %.2f | %.2f | %.0f-%.0f | %.2f (median %.2f) | %.2f (median %.2f) |\n", f, c, wall[k], cpu[k], lo[k], hi[k],
        wall[v2] / wall[k], median(v2, k), wall[vd] / wall[k], median(vd, k)
    }
    print ""
    print "target: the highest peak of parketon-cut --jobs 2 at or under the lowest of vips dzsave"
    for (i = 1; i <= nf; i++) for (j = 1; j <= nc; j++) {
      f = fs[i]; c = cs[j]
      if (c !~ /:j2$/) continue
      k = f " " c
      for (v = 1; v <= 2; v++) {
        vk = f " " (v == 1 ? "vips:c2" : "vips:default")
        if (!(k in hi) || !(vk in lo)) continue
        printf "  %s %s: %.0f MB against %s %.0f MB: %.2f, %s\n", f, c, hi[k], (v == 1 ? "vips:c2" : "vips:default"), lo[vk],
          hi[k] / lo[vk], (hi[k] <= lo[vk] ? "met" : "missed")
      }
    }
    if (contenders ~ / new:j1 /) {
      print ""
      print "new / old: best wall, median of the rounds own wall ratios, best cpu, highest peak"
      for (i = 1; i <= nf; i++) for (q = 1; q <= 2; q++) {
        f = fs[i]; o = f " old:j" q; n = f " new:j" q
        if (!(o in wall) || !(n in wall)) continue
        printf "  %s --jobs %d: wall %.3f (median %.3f), cpu %.3f, peak %.3f\n", f, q, wall[n] / wall[o], median(n, o),
          cpu[n] / cpu[o], hi[n] / hi[o]
      }
    }
  }' "$RESULTS"
echo "finished $(date -u '+%H:%M UTC'), $(uptime | sed 's/.*load/load/')"
