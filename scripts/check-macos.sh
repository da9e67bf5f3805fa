#!/usr/bin/env bash
# Builds both modules for macOS as far as this Linux machine allows, and
# checks them: clang compiles the sources for Intel (x86_64-apple-macos) and
# Apple-silicon (arm64-apple-macos) Macs with the project's flags, lld links
# each into a Mach-O bundle (.mexmaci64 / .mexmaca64) with the exported-symbols
# list cmake/mexfunction.exports, and then
#   - each bundle exports only _mexFunction;
#   - neither holds a fused multiply-add (the arm64 bundles hold the NEON
#     lane kernels, lanes_neon.cpp), while the one-lane kernels compiled for
#     arm64 with contraction allowed across statements (-ffp-contract=fast)
#     do. clang's default for that target, -ffp-contract=on, fuses only
#     within one expression of the source, which the lane operators split.
# There is no macOS SDK here: the C and C++ library headers are the build
# machine's (glibc, libstdc++), the host's functions stay undefined (resolved
# at load time) and nothing runs. A Mac builds with CMake (see docs/developers.md).
#   usage: check-macos.sh [BUILD_DIR]     (default build-macos)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-macos}
mkdir -p "$out/include/gnu"

cxx=$(command -v clang++)
llvm_bin=$(dirname "$(readlink -f "$cxx")")
ld64=$llvm_bin/ld64.lld
objdump=$llvm_bin/llvm-objdump
[ -x "$objdump" ] || objdump=$(command -v llvm-objdump)

# The build machine's x86_64 headers, for either target; for arm64 the only
# file glibc lacks is its 32-bit stub list, which declares nothing we use.
: > "$out/include/gnu/stubs-32.h"
gcc_version=$(g++ -dumpversion | cut -d. -f1)
headers=(-nostdinc++ -isystem "/usr/include/c++/$gcc_version"
         -isystem "/usr/include/x86_64-linux-gnu/c++/$gcc_version"
         -isystem /usr/include/x86_64-linux-gnu -isystem "$out/include"
         # clang's Darwin targets predefine these nullability keywords, which
         # glibc's headers use as macro names.
         -U__nonnull -U__nullable)
# The project's flags (cmake/flags.mk; Mach-O has no PLT stubs to skip).
flag() { sed -n "s/^$1 = //p" cmake/flags.mk; }
# shellcheck disable=SC2207
flags=($(flag HMMSWEEP_STD_FLAGS) $(flag HMMSWEEP_OPT_FLAGS) $(flag HMMSWEEP_FP_FLAGS)
       $(flag HMMSWEEP_VISIBILITY_FLAGS) -fvisibility-inlines-hidden $(flag HMMSWEEP_WARN_FLAGS)
       -Werror -Iarrays -Inumeric -Ihost)

status=0
for arch in x86_64 arm64; do
    case $arch in
    x86_64) target=x86_64-apple-macos10.15 version=10.15 suffix=mexmaci64 ;;
    arm64) target=arm64-apple-macos11 version=11.0 suffix=mexmaca64 ;;
    esac
    for module in seqsweep pairsweep; do
        [ -f "$module/$module.cpp" ] || continue
        objects=()
        for source in "$module"/*.cpp arrays/arrays.cpp; do
            object="$out/$arch-$module-$(basename "$source" .cpp).o"
            "$cxx" --target=$target "${headers[@]}" "${flags[@]}" -c "$source" -o "$object"
            objects+=("$object")
        done
        bundle="$out/$module.$suffix"
        "$ld64" -arch $arch -platform_version macos $version $version -bundle \
            -undefined dynamic_lookup -exported_symbols_list cmake/mexfunction.exports \
            -o "$bundle" "${objects[@]}"
        LLVM_OBJDUMP=$objdump bash scripts/check-exports.sh "$bundle" || status=1
        OBJDUMP=$objdump bash scripts/check-no-fma.sh "$bundle" || status=1
        if [ $arch = arm64 ]; then
            control="$out/$arch-$module-contracted.o"
            "$cxx" --target=$target "${headers[@]}" "${flags[@]}" -ffp-contract=fast -DHMMSWEEP_CONTRACTION_CONTROL \
                -c "$module/lanes.cpp" -o "$control"
            OBJDUMP=$objdump bash scripts/check-no-fma.sh --expect-some "$control" || status=1
        fi
    done
done
[ $status -eq 0 ] && echo "macOS: both modules built for x86_64 and arm64; exports and contraction checked"
exit $status
