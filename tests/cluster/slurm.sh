#!/usr/bin/env bash
# Slurm as the cluster engine: brings up a one-node cluster on this machine from Debian's
# slurm-wlm and munge packages (a private configuration, key, socket, state and logs in a
# temporary folder; nothing under /etc is read or changed), submits the 4 shares of a batch as
# an array job, waits for it, compares the files with one run of the whole batch, and stops
# the daemons it started. Needs root (the daemons run as root: SlurmUser=root) and two free
# local ports. Usage: tests/cluster/slurm.sh PARKETON-CUT
set -euo pipefail
cut=$(realpath "${1:?usage: $0 PARKETON-CUT}")
here=$(cd "$(dirname "$0")" && pwd)
for tool in munged mungekey slurmctld slurmd sbatch scontrol sinfo; do
  command -v "$tool" >/dev/null || { echo "slurm.sh: $tool is missing (apt-get install slurm-wlm munge)" >&2; exit 1; }
done
[[ $(id -u) -eq 0 ]] || { echo "slurm.sh: run as root (the private daemons run as root)" >&2; exit 1; }

work=$(mktemp -d /tmp/parketon-slurm.XXXXXX)
chmod 700 "$work"
cluster=$work/cluster
mkdir -p "$cluster"/{munge,state,spool,log}
export SLURM_CONF=$cluster/slurm.conf

stop_cluster() {
  scontrol shutdown >/dev/null 2>&1 || true
  munged --stop --socket="$cluster/munge/socket" >/dev/null 2>&1 || true
  # Whatever did not stop by itself, by the pid files of the daemons started here.
  for pidfile in "$cluster/slurmctld.pid" "$cluster/slurmd.pid" "$cluster/munge/munged.pid"; do
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      [[ -s $pidfile ]] && kill -0 "$(cat "$pidfile")" 2>/dev/null || break
      sleep 0.5
    done
    [[ -s $pidfile ]] && kill -9 "$(cat "$pidfile")" 2>/dev/null || true
  done
}
finish() {
  local status=$?
  stop_cluster
  if ((status != 0)); then
    echo "slurm.sh: failed; the daemons' logs:" >&2
    tail -n 15 "$cluster"/log/*.log >&2 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# munge: its own key, socket, pid, seed and log. --force accepts the temporary folder's owner.
mungekey --create --keyfile="$cluster/munge/munge.key" --force >/dev/null
chmod 400 "$cluster/munge/munge.key"
munged --force --socket="$cluster/munge/socket" --key-file="$cluster/munge/munge.key" \
  --pid-file="$cluster/munge/munged.pid" --seed-file="$cluster/munge/seed" \
  --log-file="$cluster/log/munged.log"

node=$(hostname -s)
cat >"$SLURM_CONF" <<CONF
ClusterName=parketon
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$cluster/munge/socket
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/log/slurmctld.log
SlurmdLogFile=$cluster/log/slurmd.log
# No cgroups here: processes are tracked by their parents, tasks are not bound to cores.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=1000 State=UNKNOWN
PartitionName=batch Nodes=$node Default=YES MaxTime=30 State=UP
CONF
slurmctld -f "$SLURM_CONF"
slurmd -f "$SLURM_CONF"
for _ in $(seq 60); do
  [[ $(sinfo -h -o %t 2>/dev/null) == idle ]] && break
  sleep 0.5
done
[[ $(sinfo -h -o %t) == idle ]] || { echo "slurm.sh: the node did not come up" >&2; exit 1; }

source "$here/common.sh"
make_batch
single_run

# The array job: share $SLURM_ARRAY_TASK_ID of 4, one core each.
{
  echo '#!/bin/sh'
  echo 'set -e'
  share_command '$SLURM_ARRAY_TASK_ID' | sed 's/\\\$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_ID/g'
  echo
} >"$work/share.sh"
chmod +x "$work/share.sh"
job=$(sbatch --parsable --array=0-$((shares - 1)) --cpus-per-task=1 --time=10 \
  --chdir="$work" --output="$work/share-%a.log" "$work/share.sh")
# Waits for the array to leave the queue (sbatch --wait polls far more slowly), then asks how
# each task ended: the controller keeps ended jobs for MinJobAge (300 s).
for _ in $(seq 600); do
  [[ -z $(squeue -h -j "$job" 2>/dev/null) ]] && break
  sleep 0.5
done
states=$(scontrol -o show job "$job" | grep -o 'JobState=[A-Z_]*' | sort | uniq -c)
echo "slurm: array job $job: $(echo $states)"
for log in "$work"/share-*.log; do
  [[ -s $log ]] && { echo "slurm.sh: $log:" >&2; cat "$log" >&2; }
done
[[ $(echo $states) == "$shares JobState=COMPLETED" ]] || { echo "slurm.sh: not every share completed" >&2; exit 1; }
compare_with_single_run
echo "slurm: OK"
