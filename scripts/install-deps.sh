#!/usr/bin/env bash
# Installs the Debian 12 packages that Parketon needs, when missing. Needs root (or sudo).
#   install-deps.sh           what the window and the tools need to build and run (run.sh)
#   install-deps.sh --tests   that, and what every test, check and benchmark needs (test.sh)
set -euo pipefail

with_tests=false
case ${1-} in
  "") ;;
  --tests) with_tests=true ;;
  *)
    echo "usage: $0 [--tests]" >&2
    exit 2
    ;;
esac

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # configuring the default preset: its test programs are part of it (GoogleTest, and the
  # system's Python that makes the band source fixtures)
  libgtest-dev libgmock-dev python3
  # Qt 6 (windows, pictures, SVG drawing of metafiles, extra image formats for parketon-cut)
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins libgl-dev
  # tile encoders of the cutting engine: PNG (libdeflate, and zlib's run-length coding for
  # photos), JPEG (libjpeg-turbo), WebP (libwebp)
  libdeflate-dev zlib1g-dev libturbojpeg0-dev libwebp-dev
  # picture sources read band by band: PNG (libspng), JPEG (libjpeg-turbo's scanline API), TIFF
  libspng-dev libjpeg62-turbo-dev libtiff-dev
  # zip and tar outputs, and reading them back in parketon-join (libarchive)
  libarchive-dev
  # labels of dataset cuts: COCO files read by RapidJSON's SAX reader (never a whole tree),
  # shapes checked and clipped by GEOS's C API (its runtime library, libgeos-c1v5, is found by
  # dpkg-shlibdeps for the Debian package)
  rapidjson-dev libgeos-dev
  # SHA-256 (deterministic splits) and MD5 (the shard indexes' checksums): OpenSSL's libcrypto
  libssl-dev
  # whole-slide images (Aperio, Hamamatsu, MIRAX, Leica, ...) read level by level (OpenSlide;
  # brings the runtime libopenslide0), and glib's log, through which OpenSlide says why it
  # refuses a slide
  libopenslide-dev libglib2.0-dev
  # colour profiles: pictures converted to sRGB (lcms2), profiles put into WebP tiles
  # (libwebpmux, in libwebp-dev), and the standard CMYK profile for CMYK pictures without one
  # (Artifex's SWOP profile, read at run time from libgs-common)
  liblcms2-dev libgs-common
  # metafile readers
  libemf2svg-dev libwmf-dev fonts-urw-base35
  # the fonts the windows are designed with (Tahoma, MS Sans Serif)
  fonts-wine
  # the window without a display (xvfb-run), as run.sh advises where there is none
  xvfb xauth
)

test_packages=(
  # the tests' independent look at the zips
  unzip
  # bsdtar, a second reader of the zips past 65,535 entries and 4 GiB and of .szi
  # (tests/join/joinbigzip_test.cpp, joinpyramid_test.cpp)
  libarchive-tools
  # benchmarks, fuzzing
  libbenchmark-dev clang-14 libclang-rt-14-dev
  # the formatting check (scripts/check-format.sh)
  clang-format-14
  # the peers that the benchmarks time (bench/codecs, bench/stream); the band source tests'
  # fixture generator and independent decodes (tests/engine/make_source_fixtures.py)
  libvips-tools python3-pil
  # the mask tests' independent check of mask tiles and foreground shares (tests/cut/masktiles.py)
  python3-numpy
  # tiffcp, which makes the TIFF fixtures of the band source tests at build time (and tiffset,
  # the slide fixtures' vendor description)
  libtiff-tools
  # the slide tests' box filter reference and the benchmark's slide (numpy); vips reads the
  # slides through OpenSlide for the references, and OpenSlide's Python binding says what the
  # slide holds
  python3-numpy python3-openslide
  # comparing tiles against another tool's crop
  imagemagick
  # the labels' oracle (tests/labels/shapely_oracle.py) and the slicer they are timed against
  # (bench/labels)
  python3-shapely
  # counting how often a cut opens its picture (tests/regression/open_count.py)
  strace
  # the colour tests' and benchmark's profiles (Adobe RGB, grey) and their lcms2 transforms
  # through Pillow's ImageCms (tests/colour)
  icc-profiles-free python3-numpy
  # the acceptance run from outside: accessibility bus, its Python client, real input
  dbus at-spi2-core python3-pyatspi xdotool
  # the Debian package: man pages from --help, CPack's DEB generator, and its checks
  help2man dpkg-dev file lintian desktop-file-utils appstream bash-completion
  # ... and the check that it is made the same when made later (scripts/check-package.sh)
  faketime
  # the cluster tests: parketon-cut's shares run by GNU parallel and by a one-node Slurm
  parallel slurm-wlm munge
  # the browser test of the zoom pyramids (tests/viewer): headless Chromium driven from Node
  chromium nodejs
  # the IIIF checker's comparison of the whole-picture images with Pillow's (tests/iiif)
  python3-numpy
)

if $with_tests; then
  packages+=("${test_packages[@]}")
  # npm fetches the viewers and puppeteer-core for the browser test. Debian's npm goes with
  # Debian's nodejs; a Node.js from elsewhere (NodeSource) brings its own npm, which Debian's
  # package would conflict with.
  if ! command -v npm >/dev/null 2>&1; then
    packages+=(npm)
  fi
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
echo "Installing: ${missing[*]}" >&2
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
