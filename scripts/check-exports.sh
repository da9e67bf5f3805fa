#!/usr/bin/env bash
# Checks that each module file given exports exactly one symbol: the gateway,
# mexFunction. The file's extension names its format and how it is read:
#   .mexa64                 ELF: defined dynamic symbols ($NM -D, nm by default: a
#                           cross build's own, aarch64-linux-gnu-nm say), under version MEX
#   .mex                    Octave's (one extension on every system): ELF only,
#                           read as .mexa64
#   .mexw64                 PE: the export table ($MINGW_OBJDUMP -p)
#   .mexmaci64, .mexmaca64  Mach-O: the exports trie ($LLVM_OBJDUMP), as _mexFunction
set -euo pipefail

nm=${NM:-nm}
mingw_objdump=${MINGW_OBJDUMP:-x86_64-w64-mingw32-objdump}
llvm_objdump=${LLVM_OBJDUMP:-llvm-objdump}
[ $# -gt 0 ] || { echo "usage: check-exports.sh MODULE_FILE..." >&2; exit 2; }

failed=0
for f in "$@"; do
    kind=$f
    if [[ $f == *.mex ]]; then
        [ "$(od -An -tx1 -N4 "$f" | tr -d ' ')" = 7f454c46 ] && kind=elf.mexa64
    fi
    case "$kind" in
    *.mexa64)
        # The version definition shows as an absolute symbol named MEX.
        exports=$("$nm" -D --defined-only "$f" | awk '$2 != "A" { print $3 }')
        want="mexFunction@@MEX" ;;
    *.mexw64)
        exports=$("$mingw_objdump" -p "$f" |
            sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^[[:space:]]+\[/ { print $NF }')
        want="mexFunction" ;;
    *.mexmaci64 | *.mexmaca64)
        exports=$("$llvm_objdump" --macho --exports-trie "$f" | awk '/^0x/ { print $2 }')
        want="_mexFunction" ;;
    *)
        echo "check-exports: $f: unknown module file extension or format" >&2
        failed=1
        continue ;;
    esac
    if [ "$exports" = "$want" ]; then
        echo "exports ok: $f ($want)"
    else
        echo "check-exports: $f exports, one a line, other than just $want:" >&2
        echo "${exports:-(nothing)}" >&2
        failed=1
    fi
done
exit $failed
