#!/usr/bin/env bash
# Installs the package tarball as an Octave user would and checks it, in a
# scratch folder that is removed on every exit: pkg's prefixes, its local
# package list and HOME point there, so nothing of the machine's is changed.
# The machine's global list is only read: it holds the packages the user
# would have, such as parallel for the *_parallel wrappers.
#   1. pkg install -local of the tarball (its src/Makefile builds the
#      modules); -local keeps to the user's list also when run as root;
#   2. the installed module files export only mexFunction and hold no fused
#      multiply-add;
#   3. a new session: pkg load hmmsweep finds the modules in the package,
#      help seqsweep shows the call line, the portable m-code suite passes
#      against the installed modules (its own copy, tests/mcode);
#   4. pkg test hmmsweep passes (the %! blocks of the installed files:
#      the modules' help files beside them in the architecture folder, the
#      m-files and +hmmsweep), run in a folder of its own, where its log
#      fntests.log goes (the current folder): none lands anywhere else;
#   5. demo hmmsweep.fit runs with figures off screen;
#   6. pkg uninstall hmmsweep leaves no file behind.
# With REFERENCE_DIR (the CMake build's Octave modules, build/octave), step 2
# also requires the installed modules' code (.text) to be the same bytes as
# theirs: the package builds with exactly the project's flags.
# Usage: test-dist.sh TARBALL [REFERENCE_DIR]
set -euo pipefail
tarball=$(realpath "${1:?usage: test-dist.sh TARBALL [REFERENCE_DIR]}")
reference=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
octave=${OCTAVE:-octave-cli}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/work" "$scratch/pkgtest"
lists="pkg('prefix', '$scratch/pkg', '$scratch/arch'); pkg('local_list', '$scratch/local_packages');"
# Each step in a new session, started in an empty folder (Octave puts the
# current folder on the path: no project file may be found there).
octave_in() {
    (cd "$1" && HOME=$scratch/home "$octave" --no-gui --norc --no-history --eval "$lists $2")
}
octave_in_scratch() { octave_in "$scratch/work" "$1"; }

global_list=$(octave_in_scratch "disp(pkg('global_list'))" | tail -n 1)
global_before=$(cat "$global_list" 2>/dev/null | sha256sum)

echo "== pkg install $tarball"
octave_in_scratch "pkg('install', '-local', '$tarball');"
mapfile -t modules < <(find "$scratch/arch" -name '*.mex' | sort)
[ ${#modules[@]} -eq 2 ] || { echo "test-dist: expected 2 installed modules, found: ${modules[*]}" >&2; exit 1; }
bash "$here/check-exports.sh" "${modules[@]}"
bash "$here/check-no-fma.sh" "${modules[@]}"
if [ -n "$reference" ]; then
    for f in "${modules[@]}"; do
        ref=$reference/$(basename "$f")
        objcopy -O binary --only-section=.text "$f" "$scratch/installed.text"
        objcopy -O binary --only-section=.text "$ref" "$scratch/reference.text"
        cmp -s "$scratch/installed.text" "$scratch/reference.text" ||
            { echo "test-dist: the code of $f differs from $ref: other flags or sources" >&2; exit 1; }
        echo "same code as the CMake build: $(basename "$f")"
    done
fi

echo "== pkg load hmmsweep; help seqsweep; the m-code suite"
octave_in_scratch "
    pkg('load', 'hmmsweep');
    for name = {'seqsweep', 'pairsweep'}
        where = which(name{1});
        if exist(name{1}) ~= 3 || ~strncmp(where, '$scratch/arch/', numel('$scratch/arch/'))
            error('test-dist: %s is not the installed module but %s', name{1}, where);
        end
    end
    help seqsweep
    p = pkg('list', 'hmmsweep');
    addpath(fullfile(p{1}.dir, 'tests', 'mcode'));
    exit(~run_tests());" | tee "$scratch/session.log"
grep -q 'seqsweep(sequences, K, N, D, maxT, means, scaleMatrices' "$scratch/session.log" ||
    { echo "test-dist: help seqsweep does not show the call line" >&2; exit 1; }

echo "== pkg test hmmsweep (in $scratch/pkgtest)"
octave_in "$scratch/pkgtest" "pkg('test', 'hmmsweep');" 2>&1 | tee "$scratch/pkgtest.log"
# pkg test prints its summary and raises no error: the summary decides.
grep -Eq '^  PASS +[1-9][0-9]*$' "$scratch/pkgtest.log" && grep -Eq '^  FAIL +0$' "$scratch/pkgtest.log" &&
    ! grep -Eq '^  REGRESSION ' "$scratch/pkgtest.log" ||
    { echo "test-dist: pkg test hmmsweep failed (its log: fntests.log)" >&2; cat "$scratch/pkgtest/fntests.log" >&2 || true; exit 1; }
[ -s "$scratch/pkgtest/fntests.log" ] || { echo "test-dist: pkg test wrote no fntests.log where it ran" >&2; exit 1; }
stray=$(find "$scratch" -name fntests.log ! -path "$scratch/pkgtest/fntests.log")
[ -z "$stray" ] || { echo "test-dist: pkg test left a log elsewhere: $stray" >&2; exit 1; }
for f in seqsweep.m pairsweep.m +hmmsweep/fit.m +hmmsweep/cluster.m seqsweep_fallback.m; do
    grep -Eq "/$(sed 's/[+.]/\\&/g' <<<"$f") \.* pass " "$scratch/pkgtest.log" ||
        { echo "test-dist: pkg test did not run the tests of $f" >&2; exit 1; }
done

echo "== demo hmmsweep.fit (figures off screen)"
octave_in "$scratch/work" "
    pkg('load', 'hmmsweep');
    set(0, 'defaultfigurevisible', 'off');
    warning('off', 'Octave:gnuplot-graphics');
    demo('hmmsweep.fit');" 2>&1 | tee "$scratch/demo.log"
# demo reports a failing block and goes on: its output decides.
grep -q '^hmmsweep.fit example 1:' "$scratch/demo.log" && grep -q '^chosen: K = 3$' "$scratch/demo.log" &&
    ! grep -Eq 'example [0-9]+: failed|no demo available|no function' "$scratch/demo.log" ||
    { echo "test-dist: demo hmmsweep.fit did not run" >&2; exit 1; }

echo "== pkg uninstall hmmsweep"
# -local as for install: run as root, pkg would take the global list.
octave_in_scratch "pkg('uninstall', '-local', 'hmmsweep');"
octave_in_scratch "if ~isempty(pkg('list', 'hmmsweep')), error('test-dist: hmmsweep is still listed'); end"
left=$(find "$scratch/pkg" "$scratch/arch" -mindepth 1 2>/dev/null || true)
[ -z "$left" ] || { echo "test-dist: pkg uninstall left behind:" >&2; echo "$left" >&2; exit 1; }
[ "$(cat "$global_list" 2>/dev/null | sha256sum)" = "$global_before" ] ||
    { echo "test-dist: the machine's package list $global_list has changed" >&2; exit 1; }
echo "test-dist: installed, loaded, tested and uninstalled $(basename "$tarball")"
