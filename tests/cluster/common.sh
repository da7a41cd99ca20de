# Shared by the cluster scripts: a batch of pictures, the single run to compare with, and the
# comparison. Sourced; expects $cut (parketon-cut) and $work (a scratch folder) to be set.

shares=4
# The options every run uses: the shares must agree on them, as on the pictures.
cut_options=(--tile 64 --overlap 8x8 --jobs 1 --quiet)

# A batch of 6 pictures of different sizes and kinds (one tall enough to be split across
# shares, one PNG that is decoded whole), listed in $work/list.txt.
make_batch() {
  mkdir -p "$work/pictures/a" "$work/pictures/b" "$work/single/manifests" "$work/shares/manifests"
  python3 - "$work/pictures" >"$work/list.txt" <<'PY'
import random, struct, sys
sizes = [(1200, 900), (300, 200), (640, 2600), (90, 60), (800, 800), (1000, 500)]
for k, (w, h) in enumerate(sizes):
    stride = (w * 3 + 3) & ~3
    noise = random.Random(k)
    rows = bytearray()
    for y in range(h):  # noise: every tile differs from every other
        rows += noise.randbytes(w * 3) + bytes(stride - w * 3)
    path = f"{sys.argv[1]}/{'ab'[k % 2]}/p{k}.bmp"
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0))
        f.write(rows)
    print(path)
PY
  # One picture as PNG, decoded whole rather than read band by band.
  local bmp
  bmp=$(sed -n 5p "$work/list.txt")
  convert "$bmp" "${bmp%.bmp}.png"
  rm "$bmp"
  sed -i "5s/\.bmp\$/.png/" "$work/list.txt"
}

# The reference: the whole batch in one run.
single_run() {
  "$cut" --from "$work/list.txt" "${cut_options[@]}" \
    --out "$work/single/tiles/{stem}" --manifest "$work/single/manifests/{stem}.json"
}

# The command line of share $1: every share writes into one tree, as on a shared volume.
share_command() {
  printf '%q ' "$cut" --from "$work/list.txt" "${cut_options[@]}" --shard "$1/$shares" \
    --out "$work/shares/tiles/{stem}" --manifest "$work/shares/manifests/{stem}-$1.json"
}

# The shares' tiles must be the single run's, byte for byte, and their manifests together
# must list each tile of the single run's manifests exactly once.
compare_with_single_run() {
  if ! diff -r "$work/single/tiles" "$work/shares/tiles" >"$work/diff.txt"; then
    echo "FAIL: the shares' tiles differ from a single run:" >&2
    head -20 "$work/diff.txt" >&2
    return 1
  fi
  python3 - "$work/single/manifests" "$work/shares/manifests" <<'PY'
import collections, json, pathlib, sys
def tiles(folder, stem_of):
    listed = collections.Counter()
    for path in pathlib.Path(folder).glob("*.json"):
        manifest = json.loads(path.read_text())
        for tile in manifest["tiles"]:
            listed[(stem_of(path.stem), tile["file"], tile["x"], tile["y"])] += 1
    return listed
single = tiles(sys.argv[1], lambda stem: stem)
shares = tiles(sys.argv[2], lambda stem: stem.rsplit("-", 1)[0])
twice = [tile for tile, n in shares.items() if n > 1]
if twice or shares.keys() != single.keys():
    sys.exit(f"FAIL: manifests: {len(twice)} tiles listed twice, "
             f"{len(single.keys() - shares.keys())} missing, {len(shares.keys() - single.keys())} extra")
print(f"{len(single)} tiles in {len(list(pathlib.Path(sys.argv[1]).glob('*.json')))} pictures: "
      "the shares' files and manifests equal one run")
PY
  # parketon-join takes the manifests of all shares of a picture and checks every pixel.
  local join picture stem
  join=$(dirname "$cut")/parketon-join
  [[ -x $join ]] || return 0
  while read -r picture; do
    stem=$(basename "${picture%.*}")
    "$join" --verify "$picture" "$work/shares/manifests/$stem"-*.json >/dev/null ||
      { echo "FAIL: parketon-join --verify $picture with the shares' manifests" >&2; return 1; }
  done <"$work/list.txt"
  echo "parketon-join verifies every picture from its shares' manifests"
}
