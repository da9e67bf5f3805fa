#!/usr/bin/env bash
# The kernels never see the host: every source and header of a module folder
# but its gateway (<module>/<module>.cpp), and the reference kernels of the
# bit-identity test, must compile with only numeric/ and their own folder on
# the include path, and none may reach a file of the host boundary (arrays/,
# host/, a host's mex.h) by any route: their include trees are listed with
# the compiler's -M and read.
#   usage: check-host-free.sh CXX [SOURCE_ROOT] [extra compile flags...]
set -euo pipefail
cxx=${1:?usage: check-host-free.sh CXX [SOURCE_ROOT] [flags...]}
root=$(cd "${2:-$(dirname "$0")/..}" && pwd)
shift $(( $# >= 2 ? 2 : 1 ))
status=0
checked=0
for module in seqsweep pairsweep; do
    [ -f "$root/$module/$module.cpp" ] || continue
    sources=()
    for f in "$root/$module"/*.cpp "$root/$module"/*.h "$root/tests/reference/${module}_kernels.cpp"; do
        [ -e "$f" ] && [ "$f" != "$root/$module/$module.cpp" ] && sources+=("$f")
    done
    for f in "${sources[@]}"; do
        checked=$((checked + 1))
        if ! deps=$("$cxx" -std=c++17 "$@" -x c++ -M -I"$root/numeric" -I"$root/$module" "$f" 2>&1); then
            echo "host-free: ${f#$root/} does not compile with only numeric/ and $module/ on the include path:" >&2
            echo "$deps" | head -n 5 >&2
            status=1
            continue
        fi
        reached=$(echo "$deps" | tr ' \\' '\n\n' | sed -e '/^$/d' -e '/:$/d' | xargs -r realpath -m |
                  grep -E "^$root/(arrays|host)/|/mex\.h$|/mexapi\.h$|/host_interface\.h$" || true)
        if [ -n "$reached" ]; then
            echo "host-free: ${f#$root/} reaches the host boundary:" >&2
            echo "$reached" | sed 's/^/  /' >&2
            status=1
        fi
    done
done
[ $checked -gt 0 ] || { echo "host-free: no kernel source found under $root" >&2; exit 1; }
[ $status -eq 0 ] && echo "host-free: $checked kernel sources and headers reach only numeric/ and their own folder"
exit $status
