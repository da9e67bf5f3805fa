#!/usr/bin/env bash
# Instructions of one call of each module on each benchmark workload, under
# callgrind (everything inside mexFunction: the module, libm, the host's
# array functions): the frozen reference kernels (old) and the module on
# each instruction-set path of its lane kernels (the test-only builds
# seqsweep_scalar and seqsweep_sse2, and the module itself for avx2, the
# widest path the processor has). Noise-free, unlike the
# wall-clock table of bench_modules.
#   bench-instructions.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bench-instructions.sh BUILD_DIR}
modules=$build/modules
call=$build/bench/bench_call
suffix=.mexa64

count() {  # module file, kind, index
    local out
    out=$(mktemp)
    valgrind --tool=callgrind --toggle-collect=mexFunction --callgrind-out-file="$out" \
        "$call" "$1" "$2" "$3" >/dev/null 2>&1
    awk '/^summary:/ {print $2}' "$out"
    rm -f "$out"
}

printf '%-9s %-9s %14s %14s %14s %14s %9s\n' module workload old scalar sse2 avx2 avx2/old
for index in 0 1 2 3; do
    old=$(count "$modules/seqsweep_reference$suffix" seqsweep $index)
    row=()
    for build in seqsweep_scalar seqsweep_sse2 seqsweep; do
        row+=("$(count "$modules/$build$suffix" seqsweep $index)")
    done
    printf '%-9s %-9s %14s %14s %14s %14s %9.3f\n' seqsweep "#$index" "$old" "${row[@]}" \
        "$(awk -v a="${row[2]}" -v b="$old" 'BEGIN {print a / b}')"
done
printf '\n%-9s %-9s %14s %14s %9s\n' module workload old new new/old
for index in 0 1 2 3; do
    old=$(count "$modules/pairsweep_reference$suffix" pairsweep $index)
    new=$(count "$modules/pairsweep$suffix" pairsweep $index)
    printf '%-9s %-9s %14s %14s %9.3f\n' pairsweep "#$index" "$old" "$new" \
        "$(awk -v a="$new" -v b="$old" 'BEGIN {print a / b}')"
done
echo "instructions of one call (callgrind Ir inside mexFunction); workloads #0-#3 in the order of the benchmark table"
