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
#   4. pkg uninstall hmmsweep leaves no file behind.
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
mkdir -p "$scratch/home" "$scratch/work"
lists="pkg('prefix', '$scratch/pkg', '$scratch/arch'); pkg('local_list', '$scratch/local_packages');"
# Each step in a new session, started in an empty folder (Octave puts the
# current folder on the path: no project file may be found there).
octave_in_scratch() {
    (cd "$scratch/work" && HOME=$scratch/home "$octave" --no-gui --norc --no-history --eval "$lists $1")
}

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

echo "== pkg uninstall hmmsweep"
# -local as for install: run as root, pkg would take the global list.
octave_in_scratch "pkg('uninstall', '-local', 'hmmsweep');"
octave_in_scratch "if ~isempty(pkg('list', 'hmmsweep')), error('test-dist: hmmsweep is still listed'); end"
left=$(find "$scratch/pkg" "$scratch/arch" -mindepth 1 2>/dev/null || true)
[ -z "$left" ] || { echo "test-dist: pkg uninstall left behind:" >&2; echo "$left" >&2; exit 1; }
[ "$(cat "$global_list" 2>/dev/null | sha256sum)" = "$global_before" ] ||
    { echo "test-dist: the machine's package list $global_list has changed" >&2; exit 1; }
echo "test-dist: installed, loaded, tested and uninstalled $(basename "$tarball")"
