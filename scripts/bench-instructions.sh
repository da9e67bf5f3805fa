#!/usr/bin/env bash
# Instructions of one call of each module on each benchmark workload, under
# callgrind (everything inside mexFunction: the module, libm, the host's
# array functions): the frozen reference kernels (old) and the module on
# each instruction-set path of its lane kernels (the test-only builds
# <module>_scalar and <module>_sse2, and the module itself for avx2, the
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
for module in seqsweep pairsweep; do
    for index in 0 1 2 3; do
        old=$(count "$modules/${module}_reference$suffix" $module $index)
        row=()
        for build in ${module}_scalar ${module}_sse2 $module; do
            row+=("$(count "$modules/$build$suffix" $module $index)")
        done
        printf '%-9s %-9s %14s %14s %14s %14s %9.3f\n' $module "#$index" "$old" "${row[@]}" \
            "$(awk -v a="${row[2]}" -v b="$old" 'BEGIN {print a / b}')"
    done
done
echo "instructions of one call (callgrind Ir inside mexFunction); workloads #0-#3 in the order of the benchmark table"
