#!/usr/bin/env bash
# Both cluster engines against one run of the same batch: GNU parallel, then a one-node Slurm
# cluster. Usage: tests/cluster/run.sh BUILD-DIR (e.g. build/default). About 20 s.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cut=${1:?usage: $0 BUILD-DIR}/bin/parketon-cut
"$here/parallel.sh" "$cut"
"$here/slurm.sh" "$cut"
