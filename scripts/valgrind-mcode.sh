#!/usr/bin/env bash
# Runs the m-code tests of the modules in Octave under valgrind memcheck and
# fails if any error or leak record has a frame in one of our module files
# (Octave's own frames are not ours to judge). Slow; not part of CI.
# Usage: valgrind-mcode.sh [BUILD_DIR] [PATTERN...]   (default: build-valgrind,
#        test_seqsweep*.m test_pairsweep*.m test_toolbox.m test_arrayprobe.m)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-valgrind}
shift || true
patterns=("$@")
[ ${#patterns[@]} -gt 0 ] || patterns=(test_seqsweep*.m test_pairsweep*.m test_toolbox.m test_arrayprobe.m)

bash scripts/install-deps.sh --valgrind
cmake -S . -B "$build" -DHMMSWEEP_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

calls=""
for p in "${patterns[@]}"; do calls+="ok = run_tests('$build/octave', '$p') && ok; "; done
log="$build/valgrind-mcode.log"
echo "valgrind: running ${patterns[*]} (log: $log)"
status=0
valgrind --tool=memcheck --error-limit=no --leak-check=full \
    --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
    --num-callers=50 --log-file="$log" \
    octave-cli --no-gui --norc --no-history \
    --eval "addpath('tests/mcode'); ok = true; $calls exit(~ok)" || status=$?

# Error and leak records are blocks of '==pid== ' lines ended by an empty one.
ours='(seqsweep|pairsweep|arrayprobe)\.mex|seqsweep\.cpp|pairsweep\.cpp|arrays\.cpp|arrays\.h'
records=$(awk -v ours="$ours" '
    { line = $0; sub(/^==[0-9]+== ?/, "", line) }
    line == "" { if (block ~ ours && block ~ /(Invalid|uninitialised|Uninitialised|definitely lost|indirectly lost|Mismatched|free\(\)|overlap)/) print block "\n"; block = ""; next }
    { block = block line "\n" }' "$log")
grep -E "ERROR SUMMARY|definitely lost:|indirectly lost:" "$log" | sed 's/^==[0-9]*== /valgrind (whole process): /'
if [ -n "$records" ]; then
    echo "valgrind: records in the modules' frames:" >&2
    echo "$records" >&2
    exit 1
fi
[ "$status" -eq 0 ] || { echo "valgrind: the tests failed (status $status)" >&2; exit "$status"; }
echo "valgrind: no invalid access, uninitialised use or leak in the modules' frames"
