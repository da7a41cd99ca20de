#!/usr/bin/env bash
# GNU parallel as the cluster engine: the 4 shares of a batch as parallel jobs on this machine
# (on several machines add --sshlogin host1,host2,... and a shared folder), compared with one
# run of the whole batch. Usage: tests/cluster/parallel.sh PARKETON-CUT
set -euo pipefail
cut=$(realpath "${1:?usage: $0 PARKETON-CUT}")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/parketon-parallel.XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$here/common.sh"

make_batch
single_run
for ((k = 0; k < shares; k++)); do share_command "$k"; echo; done >"$work/jobs.txt"
parallel --will-cite --jobs 2 --halt now,fail=1 <"$work/jobs.txt"
compare_with_single_run

# WebDataset shards: the shares' samples, their shards taken in the order of their merged
# index, are the single run's, member for member.
wds=(--from "$work/list.txt" "${cut_options[@]}" --format png --webdataset ds)
"$cut" "${wds[@]}" --out "$work/wds-single"
for ((k = 0; k < shares; k++)); do
  printf '%q ' "$cut" "${wds[@]}" --out "$work/wds-shares" --shard "$k/$shares"; echo
done | parallel --will-cite --jobs 2 --halt now,fail=1
"$(dirname "$cut")/parketon-join" --merge-index "$work/wds-shares/ds.index.json" \
  "$work"/wds-shares/ds-s*.index.json
python3 - "$work/wds-single/ds.index.json" "$work/wds-shares/ds.index.json" <<'PY'
import json, os, sys, tarfile
def members(index):
    for shard in json.load(open(index))["shardlist"]:
        with tarfile.open(os.path.join(os.path.dirname(index), shard["url"])) as tar:
            for m in tar.getmembers():
                yield m.name, tar.extractfile(m).read()
single, shares = list(members(sys.argv[1])), list(members(sys.argv[2]))
if single != shares:
    sys.exit(f"FAIL: shards: {len(shares)} members of the shares against {len(single)} of one run")
print(f"{len(single)} shard members: the shares' samples equal one run's")
PY
echo "parallel: OK"
