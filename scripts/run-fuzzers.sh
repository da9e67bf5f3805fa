#!/usr/bin/env bash
# Runs every fuzzer of a fuzzing build for a bounded time, each from its
# committed seed corpus (copied, so the tree is left as it is), and fails on
# the first finding. Each fuzzer calls every module file of its module (the
# shipped one and the capped <module>_sse2 and <module>_scalar), so each
# input runs on every instruction-set path. Usage:
#   run-fuzzers.sh BUILD_DIR [SECONDS_EACH] [libFuzzer flags...]
# A finding is saved under BUILD_DIR/fuzz-findings/; reproduce it with
#   BUILD_DIR/fuzz/fuzz_<module> BUILD_DIR/fuzz-findings/<module>/crash-...
#
# When the build carries clang's source-based coverage (make fuzz-ci builds
# it so), each final corpus is then replayed once per module file
# (HMMSWEEP_FUZZ_MODULE) and the line coverage of every source of the
# modules is printed per path, from llvm-profdata and llvm-cov; a path that
# leaves any of its files at 0 % fails the run (the files of the lane
# kernels of the other paths excepted; AVX2's where the processor lacks it).
# Profiles and reports: BUILD_DIR/fuzz-coverage/.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${1:?build directory}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))

# The LLVM tools of the clang that built the fuzzers (the profile format is
# the compiler's): llvm-profdata-N beside clang-N, else the unversioned ones.
llvm_tool() {
    local cxx version
    cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
    version=$("${cxx:-clang++}" --version 2>/dev/null | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
    if [ -n "$version" ] && command -v "$1-$version" >/dev/null; then
        echo "$1-$version"
    elif command -v "$1" >/dev/null; then
        echo "$1"
    else
        echo "run-fuzzers: $1 is missing (Debian package llvm: bash scripts/install-deps.sh)" >&2
        return 1
    fi
}

coverage=""
cov="$build/fuzz-coverage"
work=""
trap '[ -z "$work" ] || rm -rf "$work"' EXIT

found=0
ran=0
for fuzzer in "$build"/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    module=${fuzzer##*/fuzz_}
    if [ -z "$coverage" ]; then
        if nm "$fuzzer" 2>/dev/null | grep __llvm_profile_write_file >/dev/null; then
            coverage=yes
            profdata=$(llvm_tool llvm-profdata)
            llvmcov=$(llvm_tool llvm-cov)
            rm -rf "$cov"
        else
            coverage=no
        fi
    fi
    work=$(mktemp -d)
    [ -d "fuzz/corpus/$module" ] && cp -r "fuzz/corpus/$module/." "$work/"
    findings="$build/fuzz-findings/$module"
    mkdir -p "$findings"
    echo "== fuzz_$module: ${seconds}s from $(ls "$work" | wc -l) seeds, every input on $module, ${module}_sse2 and ${module}_scalar"
    # The profiles of the fuzzing itself are not wanted: the replays below
    # measure the final corpus.
    if LLVM_PROFILE_FILE=/dev/null "$fuzzer" "$work" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3000 \
           -print_final_stats=1 -artifact_prefix="$findings/" "$@" >"$build/fuzz-$module.log" 2>&1; then
        grep -E "DONE +cov:|stat::number_of_executed_units" "$build/fuzz-$module.log" || true
        ran=$((ran + 1))
    else
        echo "fuzz_$module: finding (log: $build/fuzz-$module.log)" >&2
        grep -E "fuzz finding|ERROR: |runtime error|SUMMARY" "$build/fuzz-$module.log" | head -5 >&2
        found=$((found + 1))
        rm -rf "$work"
        work=""
        continue
    fi
    if [ "$coverage" = yes ]; then
        corpus_size=$(ls "$work" | wc -l)
        for name in "$module" "${module}_sse2" "${module}_scalar"; do
            mkdir -p "$cov/$name"
            if ! HMMSWEEP_FUZZ_MODULE=$name LLVM_PROFILE_FILE="$cov/$name/%p-%m.profraw" \
                    "$fuzzer" "$work" -runs=0 -timeout=20 -rss_limit_mb=3000 \
                    -artifact_prefix="$findings/" >"$cov/replay-$name.log" 2>&1; then
                echo "fuzz_$module: finding in the replay on $name (log: $cov/replay-$name.log)" >&2
                grep -E "fuzz finding|ERROR: |runtime error|SUMMARY" "$cov/replay-$name.log" | head -5 >&2
                found=$((found + 1))
            fi
        done
        echo "   final corpus of $corpus_size inputs replayed on each of the three module files"
    fi
    rm -rf "$work"
    work=""
done
[ "$ran$found" != "00" ] || { echo "no fuzzer in $build/fuzz" >&2; exit 1; }
echo "fuzzers: $ran passed, $found failed"
[ "$found" -eq 0 ] || exit 1

if [ "$coverage" != yes ]; then
    echo "fuzzers: no coverage table (the build has no -fprofile-instr-generate -fcoverage-mapping; make fuzz-ci builds it)"
    exit 0
fi

# ---------------------------------------------------------------------------
# Line coverage per path. A path's column: the replays on its module files
# (both modules), measured on those files alone; "all": every replay, on all
# six files.
if grep -qw avx2 /proc/cpuinfo 2>/dev/null; then widest=avx2; else widest=sse2; fi
declare -A files_of=()
for fuzzer in "$build"/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    module=${fuzzer##*/fuzz_}
    files_of[shipped]+=" $module"
    files_of[sse2]+=" ${module}_sse2"
    files_of[scalar]+=" ${module}_scalar"
done
columns=(shipped sse2 scalar)
lcov_of() {  # PROFDATA NAME... : "file lines-hit lines" per source, repo-relative
    local data=$1 objects=() name obj
    shift
    for name in "$@"; do
        obj=$(ls "$build"/modules/"$name".mex* 2>/dev/null | head -n 1)
        [ -n "$obj" ] || { echo "run-fuzzers: no module file $name in $build/modules" >&2; return 1; }
        [ ${#objects[@]} -eq 0 ] && objects+=("$obj") || objects+=(-object "$obj")
    done
    # Its warnings (functions of the standard headers, built with and without
    # _GLIBCXX_ASSERTIONS, under one name) go to the log.
    "$llvmcov" export -format=lcov -instr-profile "$data" "${objects[@]}" 2>>"$cov/llvm-cov.log" |
        awk -v root="$repo/" '
            /^SF:/ { f = substr($0, 4); if (index(f, root) == 1) f = substr(f, length(root) + 1) }
            /^LF:/ { lf[f] += substr($0, 4) }
            /^LH:/ { lh[f] += substr($0, 4) }
            END { for (f in lf) print f, lh[f], lf[f] }'
}
all_raw=()
for column in "${columns[@]}"; do
    raw=()
    # shellcheck disable=SC2086
    for name in ${files_of[$column]}; do raw+=("$cov/$name"/*.profraw); done
    all_raw+=("${raw[@]}")
    "$profdata" merge -sparse -o "$cov/$column.profdata" "${raw[@]}"
    # shellcheck disable=SC2086
    lcov_of "$cov/$column.profdata" ${files_of[$column]} >"$cov/$column.lines"
done
"$profdata" merge -sparse -o "$cov/all.profdata" "${all_raw[@]}"
# shellcheck disable=SC2086
lcov_of "$cov/all.profdata" ${files_of[shipped]} ${files_of[sse2]} ${files_of[scalar]} >"$cov/all.lines"

# Which files a path must reach: every file with code, but the lane files
# of the other paths (and none on scalar).
required() {  # COLUMN FILE
    local path=$1
    [ "$path" = shipped ] && path=$widest
    case "$path:$2" in
    scalar:*lane*) return 1 ;;
    sse2:*lanes_avx2*) return 1 ;;
    avx2:*lanes_sse2*) return 1 ;;
    esac
    return 0
}
percent() { awk -v h="$1" -v n="$2" 'BEGIN { printf "%5.1f%% %4d/%-4d", 100 * h / n, h, n }'; }

echo
echo "== line coverage of the final corpora, replayed on each path (llvm-cov; lines hit/lines with code)"
echo "   shipped: ${files_of[shipped]# } (the widest path here, $widest); sse2, scalar: the capped builds"
printf '%-28s %-18s %-18s %-18s %-18s\n' file "all paths" "shipped ($widest)" sse2 scalar
unreached=()
for f in $(cd "$repo" && ls seqsweep/*.cpp seqsweep/*.h pairsweep/*.cpp pairsweep/*.h arrays/*.h arrays/*.cpp numeric/*.h 2>/dev/null); do
    row=$(printf '%-28s' "$f")
    for column in all "${columns[@]}"; do
        read -r hit lines < <(awk -v f="$f" '$1 == f { print $2, $3 }' "$cov/$column.lines") || true
        if [ -z "${lines:-}" ] || [ "$lines" -eq 0 ]; then
            cell="no code"
        else
            cell=$(percent "$hit" "$lines")
            if [ "$column" != all ] && [ "$hit" -eq 0 ] && required "$column" "$f"; then
                cell="$cell!"
                unreached+=("$f on $column")
            fi
        fi
        row+=$(printf ' %-18s' "$cell")
        hit="" lines=""
    done
    echo "$row"
done
[ "$widest" = avx2 ] || echo "   this processor has no AVX2: the AVX2 files cannot be reached here"
echo "   profiles and reports: $cov (e.g. $llvmcov show -instr-profile $cov/sse2.profdata $build/modules/seqsweep_sse2.mex*)"
if [ ${#unreached[@]} -gt 0 ]; then
    echo "fuzzers: files no input reaches on their path (0 %):" >&2
    printf '    %s\n' "${unreached[@]}" >&2
    exit 1
fi
echo "fuzzers: every file of every path reached"
