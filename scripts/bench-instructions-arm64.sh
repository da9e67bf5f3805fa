#!/usr/bin/env bash
# Instructions of one call of each module on each benchmark workload, in the
# AArch64 cross build (make test-arm64's, configured with HMMSWEEP_BENCH=ON),
# counted under qemu-aarch64 by the plugin bench/qemu_insn_count.c: the
# guest instructions between the two marks around the call in bench_call
# (the module, libm and the host's array functions, as callgrind counts
# inside mexFunction on x86-64, plus the host's own few around the call).
# Rows: the frozen reference kernels (old), the module held to the scalar
# path (<module>_scalar) and the module itself, which takes NEON. Counted
# under emulation: the number of instructions an AArch64 processor executes,
# not a time.
#   bench-instructions-arm64.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bench-instructions-arm64.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
modules=$build/modules
call=$build/bench/bench_call
suffix=.mexa64
qemu=${QEMU_AARCH64:-qemu-aarch64}
sysroot=${QEMU_LD_PREFIX:-/usr/aarch64-linux-gnu}

plugin=$build/bench/qemu_insn_count.so
cc -shared -fPIC -O2 -Wall -Wextra -Werror -o "$plugin" "$root/bench/qemu_insn_count.c"

count() {  # module file, kind, index
    local out
    out=$("$qemu" -L "$sysroot" -plugin "$plugin,mark=bench_call_mark" "$call" "$1" "$2" "$3" 2>&1 >/dev/null) || {
        echo "bench-instructions-arm64: $1 $2 $3 failed: $out" >&2
        exit 1
    }
    awk '/^qemu-insn-count: marked/ {print $3}' <<<"$out"
}

printf '%-9s %-9s %14s %14s %14s %12s %9s\n' module workload old scalar neon neon/scalar neon/old
for module in seqsweep pairsweep; do
    for index in 0 1 2 3; do
        old=$(count "$modules/${module}_reference$suffix" $module $index)
        scalar=$(count "$modules/${module}_scalar$suffix" $module $index)
        neon=$(count "$modules/$module$suffix" $module $index)
        printf '%-9s %-9s %14s %14s %14s %12.3f %9.3f\n' $module "#$index" "$old" "$scalar" "$neon" \
            "$(awk -v a="$neon" -v b="$scalar" 'BEGIN {print a / b}')" \
            "$(awk -v a="$neon" -v b="$old" 'BEGIN {print a / b}')"
    done
done
echo "AArch64 instructions of one call (qemu-aarch64 $("$qemu" --version | head -n 1 | awk '{print $3}'), counted by bench/qemu_insn_count.c between the marks around the call); workloads #0-#3 in the order of the benchmark table"
