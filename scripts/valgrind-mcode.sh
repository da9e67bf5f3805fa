#!/usr/bin/env bash
# Runs the m-code tests of the modules in Octave under valgrind memcheck and
# fails if any error or leak record has a frame in one of our module files
# (Octave's own frames are not ours to judge). Slow; not part of CI.
# Usage: valgrind-mcode.sh [BUILD_DIR] [PATTERN...]   (default: build-valgrind,
#        test_seqsweep*.m test_pairsweep*.m test_toolbox.m test_arrayprobe.m)
#        valgrind-mcode.sh --self-check [BUILD_DIR]
#
# Octave unloads the module files before valgrind reports leaks, so valgrind
# keeps their symbols and line tables (--keep-debuginfo=yes; the build adds
# -g), and frames name the module's sources, relative to this tree.
# --self-check proves it: it calls leakprobe (tests/builds/leakprobe.cpp, a
# module that leaks a malloc block and a plain new array on each call, built
# only here) and fails unless the records that a run of the tests would
# fail on name both of its leaks in its own source.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
self_check=""
if [ "${1:-}" = --self-check ]; then
    self_check=yes
    shift
fi
build=${1:-build-valgrind}
shift || true
patterns=("$@")
[ ${#patterns[@]} -gt 0 ] || patterns=(test_seqsweep*.m test_pairsweep*.m test_toolbox.m test_arrayprobe.m)

bash scripts/install-deps.sh --valgrind
# -g for the line tables only (it changes no code); leakprobe for --self-check.
cmake -S . -B "$build" -DHMMSWEEP_WERROR=ON -DHMMSWEEP_EXTRA_FLAGS=-g -DHMMSWEEP_LEAK_PROBE=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

if [ -n "$self_check" ]; then
    log="$build/valgrind-self-check.log"
    calls="addpath('$build/octave'); assert(leakprobe(4096) == 4096)"
    echo "valgrind: self-check, leakprobe under valgrind (log: $log)"
else
    log="$build/valgrind-mcode.log"
    calls=""
    for p in "${patterns[@]}"; do calls+="ok = run_tests('$build/octave', '$p') && ok; "; done
    calls="addpath('tests/mcode'); ok = true; $calls exit(~ok)"
    echo "valgrind: running ${patterns[*]} (log: $log)"
fi
# Octave's own leak, whoever calls it: the dimensions that it allocates for
# an input array when a module asks for them (mxGetNumberOfDimensions,
# mxGetDimensions; Octave 7), which a module may not free, are not always
# freed with the input (3 blocks of 16 bytes in a run of the tests).
suppressions="$build/octave-host.supp"
cat >"$suppressions" <<'EOS'
{
   octave-input-dimensions
   Memcheck:Leak
   match-leak-kinds: definite,indirect
   fun:malloc
   fun:_ZN7mxArray6mallocEm
   fun:_ZNK20mxArray_octave_value14get_dimensionsEv
}
EOS
status=0
start=$SECONDS
valgrind --tool=memcheck --suppressions="$suppressions" --error-limit=no --leak-check=full \
    --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
    --num-callers=50 --keep-debuginfo=yes --fullpath-after="$repo/" --log-file="$log" \
    octave-cli --no-gui --norc --no-history \
    --eval "$calls" || status=$?
echo "valgrind: $((SECONDS - start)) s under valgrind"

# Error and leak records are blocks of '==pid== ' lines ended by an empty
# one. Ours: a frame in one of our module files, by its name (no line
# table) or by one of its sources (seqsweep/lane_kernels.h:120, say).
ours='(seqsweep|pairsweep|arrayprobe|leakprobe)[a-z0-9_]*\.mex|[ (](seqsweep|pairsweep|arrays|numeric|tests/probe|tests/builds)/[A-Za-z0-9_]+\.(cpp|h):[0-9]'
records=$(awk -v ours="$ours" '
    { line = $0; sub(/^==[0-9]+== ?/, "", line) }
    line == "" { if (block ~ ours && block ~ /(Invalid|uninitialised|Uninitialised|definitely lost|indirectly lost|Mismatched|free\(\)|overlap)/) print block "\n"; block = ""; next }
    { block = block line "\n" }' "$log")
grep -E "ERROR SUMMARY|definitely lost:|indirectly lost:" "$log" | sed 's/^==[0-9]*== /valgrind (whole process): /'

if [ -n "$self_check" ]; then
    [ "$status" -eq 0 ] || { echo "valgrind: self-check: the call of leakprobe failed (status $status)" >&2; exit 1; }
    missing=""
    for frame in 'leakMalloc\(unsigned long\) \(tests/builds/leakprobe\.cpp:[0-9]+\)' \
                 'leakNew\(unsigned long\) \(tests/builds/leakprobe\.cpp:[0-9]+\)'; do
        grep -qE "$frame" <<<"$records" || missing+=" $frame"
    done
    if [ -n "$missing" ] || ! grep -q "definitely lost" <<<"$records"; then
        echo "valgrind: self-check FAILED: no record of the module's frames names$missing" >&2
        echo "$records" >&2
        exit 1
    fi
    echo "valgrind: self-check: both leaks of leakprobe caught in its own frames:"
    grep -E "definitely lost|leakprobe\.cpp" <<<"$records" | sed 's/^/    /'
    exit 0
fi

if [ -n "$records" ]; then
    echo "valgrind: records in the modules' frames:" >&2
    echo "$records" >&2
    exit 1
fi
[ "$status" -eq 0 ] || { echo "valgrind: the tests failed (status $status)" >&2; exit "$status"; }
echo "valgrind: no invalid access, uninitialised use or leak in the modules' frames"
