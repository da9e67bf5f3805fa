#!/usr/bin/env bash
# make test-slurm: batch folders (hmmsweep.batch) run as job arrays on a real
# Slurm cluster, checked by tests/mcode/check_slurm.m against plain calls.
#
# The cluster lives only inside namespaces made here (unshare: network, PID
# and a mount namespace for its own /proc): one munged, one slurmctld and two
# slurmd (nodes n1 and n2 on one machine, ports 6818 and 6819, 2 CPUs each),
# all on a reserved test address (198.18.0.1) on the namespace's loopback,
# so nothing listens on the host's interfaces. Every daemon is started here
# in the foreground, stopped by its process id, and every wait is bounded
# in time. Needs root (or sudo) for the namespaces; the packages come from
# scripts/install-deps.sh --slurm.
#
# Usage: test-slurm.sh [BUILD]   (the modules in BUILD/octave; default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
octave=(octave-cli --no-gui --norc --no-history)
address=198.18.0.1

if [ "${1:-}" = "--inside" ]; then
    stage=$2
    modules=$3
    pids=()
    stop() {
        # Newest first: the nodes, the controller, munged; each by its id.
        local pid
        for ((k = ${#pids[@]} - 1; k >= 0; k--)); do
            pid=${pids[k]}
            kill "$pid" 2>/dev/null || true
            for _ in $(seq 50); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
            kill -9 "$pid" 2>/dev/null || true
        done
    }
    trap stop EXIT
    ip link set lo up
    ip addr add "$address/32" dev lo

    munged --foreground --key-file="$stage/munge/munge.key" --socket="$stage/munge/socket" \
        --pid-file="$stage/munge/munged.pid" --log-file="$stage/munge/munged.log" \
        --seed-file="$stage/munge/munged.seed" >"$stage/munge/munged.stdout" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        [ -S "$stage/munge/socket" ] && break
        sleep 0.1
    done
    [ -S "$stage/munge/socket" ] || { echo "test-slurm: munged did not start" >&2; cat "$stage/munge/munged.stdout" >&2; exit 1; }

    export SLURM_CONF=$stage/slurm.conf
    slurmctld -D -i >"$stage/slurmctld.stdout" 2>&1 &
    pids+=($!)
    for node in n1 n2; do
        slurmd -D -N "$node" >"$stage/slurmd.$node.stdout" 2>&1 &
        pids+=($!)
    done
    idle=no
    for _ in $(seq 100); do
        states=$(timeout 2 sinfo -h -N -o '%N %T' 2>/dev/null || true)
        if [ "$(grep -c ' idle$' <<<"$states" || true)" -eq 2 ]; then
            idle=yes
            break
        fi
        sleep 0.2
    done
    if [ $idle = no ]; then
        echo "test-slurm: the nodes did not come up: $states" >&2
        tail -n 20 "$stage"/log/*.log >&2 || true
        exit 1
    fi
    echo "test-slurm: controller and nodes n1, n2 idle (processes ${pids[*]}, in the namespace)"

    status=0
    cd "$stage/work"
    timeout 600 "${octave[@]}" --eval "addpath('$root/tests/mcode'); \
        ok = check_slurm('$root', '$modules', '$stage/work'); exit(~ok)" || status=$?
    # Whatever a failed check left queued goes before the daemons.
    timeout 10 scancel --user=root >/dev/null 2>&1 || true
    if [ $status -ne 0 ]; then
        for f in "$stage"/log/*.log; do
            echo "--- $f" >&2
            tail -n 30 "$f" >&2
        done
    fi
    exit $status
fi

build=${1:-build}
modules=$(cd "$build/octave" && pwd)
[ -e "$modules/seqsweep.mex" ] && [ -e "$modules/pairsweep.mex" ] ||
    { echo "test-slurm: no modules in $modules (build first)" >&2; exit 1; }
for c in slurmctld slurmd sbatch munged unshare ip; do
    command -v "$c" >/dev/null ||
        { echo "test-slurm: $c is missing (scripts/install-deps.sh --slurm)" >&2; exit 1; }
done

stage=$(mktemp -d /var/tmp/hmmsweep-slurm.XXXXXX)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/munge" "$stage/state" "$stage/spool" "$stage/log" "$stage/work"
# munged refuses a key that others can read, and a socket folder that
# others cannot enter.
dd if=/dev/urandom of="$stage/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$stage/munge/munge.key"
chmod 711 "$stage" "$stage/munge"
host=$(hostname -s)
cat >"$stage/slurm.conf" <<EOF
ClusterName=hmmsweep-test
SlurmctldHost=$host($address)
SlurmctldPort=6817
SlurmUser=root
AuthType=auth/munge
AuthInfo=socket=$stage/munge/socket
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
MailProg=/bin/true
SlurmdParameters=config_overrides
SchedulerParameters=batch_sched_delay=0
ReturnToService=2
StateSaveLocation=$stage/state
SlurmdSpoolDir=$stage/spool/%n
SlurmctldPidFile=$stage/slurmctld.pid
SlurmdPidFile=$stage/slurmd.%n.pid
SlurmctldLogFile=$stage/log/slurmctld.log
SlurmdLogFile=$stage/log/slurmd.%n.log
SlurmctldDebug=info
SlurmdDebug=info
NodeName=n1 NodeHostname=$host NodeAddr=$address Port=6818 CPUs=2 State=UNKNOWN
NodeName=n2 NodeHostname=$host NodeAddr=$address Port=6819 CPUs=2 State=UNKNOWN
PartitionName=test Nodes=n1,n2 Default=YES MaxTime=INFINITE State=UP
EOF

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "test-slurm: a controller and two nodes in a private network namespace ($address)"
started=$(date +%s%N)
"${as_root[@]}" timeout 900 unshare --net --pid --fork --mount-proc \
    bash "$root/scripts/test-slurm.sh" --inside "$stage" "$modules"
tenths=$((($(date +%s%N) - started) / 100000000))
echo "test-slurm: passed in $((tenths / 10)).$((tenths % 10)) s"
