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
echo "parallel: OK"
