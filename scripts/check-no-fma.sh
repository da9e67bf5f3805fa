#!/usr/bin/env bash
# Disassembles each file given (objdump -d; $OBJDUMP to use another) and
# fails if any holds a fused multiply-add instruction: x86 FMA3/FMA4
# (vfmadd..., vfmsub..., vfnmadd..., vfnmsub..., vfmaddsub..., vfmsubadd...)
# or AArch64 (fmadd, fmsub, fnmadd, fnmsub, fmla, fmls), the vector forms
# in either syntax: GNU's "fmla v0.2d, ..." and llvm-objdump's Apple one for
# Mach-O, "fmla.2d v0, ...".
# With --expect-some it fails instead when a file holds none: the control
# that shows the search finds what the compiler emits when contraction is on.
set -euo pipefail

objdump=${OBJDUMP:-objdump}
expect_some=0
if [ "${1:-}" = "--expect-some" ]; then
    expect_some=1
    shift
fi
[ $# -gt 0 ] || { echo "usage: check-no-fma.sh [--expect-some] FILE..." >&2; exit 2; }

pattern='[[:space:]](v?fn?m(add|sub)[0-9a-z]*|vfm(addsub|subadd)[0-9a-z]*|fml[as](\.[0-9a-z]+)?)[[:space:]]'
failed=0
for f in "$@"; do
    if ! code=$("$objdump" -d "$f"); then
        echo "check-no-fma: cannot disassemble $f" >&2
        failed=1
        continue
    fi
    count=$(grep -cE "$pattern" <<<"$code" || true)
    if [ $expect_some -eq 1 ]; then
        if [ "$count" -gt 0 ]; then
            echo "control: $f holds $count fused multiply-add instructions, as expected"
        else
            echo "check-no-fma: control $f holds no fused multiply-add: the search or the flags are wrong" >&2
            failed=1
        fi
    elif [ "$count" -eq 0 ]; then
        echo "no fused multiply-add: $f"
    else
        echo "check-no-fma: $f holds $count fused multiply-add instructions:" >&2
        grep -E "$pattern" <<<"$code" | head -5 >&2
        failed=1
    fi
done
exit $failed
