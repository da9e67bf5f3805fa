#!/usr/bin/env bash
# make test-parallel: seqsweep_parallel and pairsweep_parallel on Octave's
# parallel package, against one call (tests/mcode/check_parallel.m):
#   1. local worker processes (parcellfun), also for the demos' options;
#   2. an octave-pserver with two sessions on the loopback address
#      (pconnect, netcellfun).
# The server runs without TLS, and then executes whatever reaches its
# ports: it runs only inside a private network namespace that has nothing
# but loopback, as the unprivileged user nobody (it refuses root), and is
# stopped by its process id; every step is bounded in time. Needs root (or
# sudo) for the namespace.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
octave=(octave-cli --no-gui --norc --no-history)

if [ "${2:-}" = "--inside" ]; then
    # In the namespace: a private /tmp for the server's pid file, loopback up.
    stage=$build
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    ip link set lo up
    cd "$stage/home"
    HOME="$stage/home" setpriv --reuid=nobody --regid=nogroup --clear-groups \
        /usr/libexec/octave-pserver --octave-binary="$(command -v octave-cli)" --no-auth
    pidfile=/tmp/.octave-$(hostname).pid
    for _ in $(seq 100); do
        [ -s "$pidfile" ] && ss -ltn | grep -q ':12502 ' && break
        sleep 0.1
    done
    pid=$(cat "$pidfile")
    echo "test-parallel: octave-pserver running as process $pid (in the namespace)"
    status=0
    cd "$stage/work"
    timeout 600 "${octave[@]}" --eval "addpath('$stage/code'); addpath('$stage/modules'); \
        ok = check_parallel_cluster('$stage/code', '$stage/modules'); exit(~ok)" || status=$?
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    exit $status
fi

cd "$root"
echo "test-parallel: local worker processes (parcellfun)"
timeout 600 "${octave[@]}" --eval "addpath(pwd, 'seqsweep', 'pairsweep', 'tests/mcode'); \
    addpath('$build/octave'); pkg('load', 'parallel'); \
    ok = check_parallel(struct('engine', 'parcellfun', 'workers', 4)); \
    ok = check_parallel_demos(4) && ok; exit(~ok)"

# The server runs as nobody: everything it loads goes into a folder that
# nobody can read, outside the source tree.
stage=$(mktemp -d /var/tmp/hmmsweep-parallel.XXXXXX)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/modules" "$stage/code" "$stage/home" "$stage/work"
cp "$build/octave/seqsweep.mex" "$build/octave/pairsweep.mex" "$stage/modules/"
cp seqsweep/seqsweep_parallel.m pairsweep/pairsweep_parallel.m \
   tests/mcode/check_parallel*.m tests/mcode/{seq_args,pair_args,random_hmms}.m "$stage/code/"
# The wrappers' engines, cutting, jobs and joining: the package folder,
# under code/ (which the client and the servers put on their path).
cp -r +hmmsweep "$stage/code/"
chmod -R a+rX "$stage"
chown nobody "$stage/home"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "test-parallel: a server with two sessions on the loopback address (netcellfun)"
"${as_root[@]}" timeout 900 unshare --net --pid --fork --mount \
    bash "$root/scripts/test-parallel.sh" "$stage" --inside
