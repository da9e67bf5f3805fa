#!/usr/bin/env bash
# Runs every fuzzer of a fuzzing build for a bounded time, each from its
# committed seed corpus (copied, so the tree is left as it is), and fails on
# the first finding. Usage: run-fuzzers.sh BUILD_DIR [SECONDS_EACH] [libFuzzer flags...]
# A finding is saved under BUILD_DIR/fuzz-findings/; reproduce it with
#   BUILD_DIR/fuzz/fuzz_<module> BUILD_DIR/fuzz-findings/<module>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build directory}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))

found=0
ran=0
for fuzzer in "$build"/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    module=${fuzzer##*/fuzz_}
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    [ -d "fuzz/corpus/$module" ] && cp -r "fuzz/corpus/$module/." "$work/"
    findings="$build/fuzz-findings/$module"
    mkdir -p "$findings"
    echo "== fuzz_$module: ${seconds}s from $(ls "$work" | wc -l) seeds"
    if "$fuzzer" "$work" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3000 \
           -print_final_stats=1 -artifact_prefix="$findings/" "$@" >"$build/fuzz-$module.log" 2>&1; then
        grep -E "DONE +cov:|stat::number_of_executed_units" "$build/fuzz-$module.log" || true
        ran=$((ran + 1))
    else
        echo "fuzz_$module: finding (log: $build/fuzz-$module.log)" >&2
        grep -E "fuzz finding|ERROR: |runtime error|SUMMARY" "$build/fuzz-$module.log" | head -5 >&2
        found=$((found + 1))
    fi
    rm -rf "$work"
    trap - EXIT
done
[ "$ran$found" != "00" ] || { echo "no fuzzer in $build/fuzz" >&2; exit 1; }
echo "fuzzers: $ran passed, $found failed"
[ "$found" -eq 0 ]
