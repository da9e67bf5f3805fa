#!/usr/bin/env bash
# The compile flags have one home, cmake/flags.mk: no build path writes one
# of its flags itself (code lines of the CMake files, the Octave package's
# Makefile, build_modules.m and the scripts that compile; comments may name
# them), and each path reads the file.
#   usage: check-flags-home.sh [SOURCE_ROOT]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
home=cmake/flags.mk
readers=(CMakeLists.txt package/Makefile build_modules.m scripts/check-macos.sh)
writers=("${readers[@]}" cmake/MexModule.cmake cmake/MatlabModules.cmake)
flags=$(sed -n 's/^HMMSWEEP_[A-Z_]* = //p' "$home" | tr ' ' '\n' | sed '/^$/d' | sort -u)
[ -n "$flags" ] || { echo "flags: $home holds no flags" >&2; exit 1; }
status=0
for f in "${writers[@]}"; do
    # Code lines only: whole-line comments (#, %) and trailing '  # ...' go.
    code=$(sed -e '/^[[:space:]]*[#%]/d' -e 's/[[:space:]]#[[:space:]].*$//' "$f")
    while IFS= read -r flag; do
        if grep -qF -- "$flag" <<<"$code"; then
            echo "flags: $f writes $flag itself; it belongs in $home" >&2
            status=1
        fi
    done <<<"$flags"
done
for f in "${readers[@]}"; do
    grep -q 'flags\.mk' "$f" || { echo "flags: $f does not read $home" >&2; status=1; }
done
[ $status -eq 0 ] && echo "flags: $(wc -l <<<"$flags") flags, written only in $home and read by ${#readers[@]} build paths"
exit $status
