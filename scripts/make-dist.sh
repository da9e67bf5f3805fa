#!/usr/bin/env bash
# Builds the Octave package of a commit (default HEAD) from its tracked files
# alone (git archive), in pkg's layout:
#   hmmsweep-<version>/DESCRIPTION, COPYING, NEWS, INDEX
#   src/Makefile, src/flags.mk, src/mexfunction.{map,exports}, src/arrays/,
#   src/numeric/, src/<module>/
#                     the sources and each module's help text, built and
#                     placed by pkg install (package/Makefile)
#   inst/             the other m-files of the module folders (m-code
#                     versions), the root's Contents.m, and for each
#                     function of +hmmsweep with tests or demos a file
#                     hmmsweep.<name> that holds them (see below)
#   inst/+hmmsweep/   the package folder (hmmsweep.fit, ..., the demos
#                     hmmsweep.demo_fit and demo_cluster) with its +internal/
#   inst/tests/mcode/ the portable m-code tests
# Every source, header and m-file of a folder is taken, so files added later
# need no change here. The version is the commit's VERSION, the date its
# commit date; the tarball is the same bytes for the same commit.
# Usage: make-dist.sh OUTDIR [COMMIT]; prints the tarball's path last.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:?usage: make-dist.sh OUTDIR [COMMIT]}
commit=$(git rev-parse --verify "${2:-HEAD}^{commit}")
modules=(seqsweep pairsweep)

version=$(git show "$commit:VERSION" | head -n 1)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "make-dist: VERSION '$version' is not x.y.z" >&2; exit 1; }
# The release notes must open with this release.
git show "$commit:NEWS" | head -n 1 | grep -q "^hmmsweep $version " ||
    { echo "make-dist: NEWS does not begin with an entry for hmmsweep $version" >&2; exit 1; }
date=$(git log -1 --format=%cs "$commit")
stamp=$(git log -1 --format=%ct "$commit")
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "make-dist: note: uncommitted changes are not in the package (it is built from $commit)" >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
name=hmmsweep-$version
pkg=$work/$name
mkdir -p "$tree" "$pkg/src" "$pkg/inst/tests/mcode"
git archive --format=tar "$commit" | tar -x -C "$tree"

# copy FOLDER DEST PATTERN...: the folder's files that match, none else.
copy() {
    local from=$tree/$1 to=$2
    shift 2
    mkdir -p "$to"
    local p f
    for p in "$@"; do
        for f in "$from"/$p; do
            [ -e "$f" ] && cp "$f" "$to/"
        done
    done
    return 0
}

sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$date/" "$tree/package/DESCRIPTION" >"$pkg/DESCRIPTION"
cp "$tree/LICENSE" "$pkg/COPYING"
cp "$tree/NEWS" "$pkg/NEWS"

cp "$tree/package/Makefile" "$pkg/src/Makefile"
cp "$tree/cmake/mexfunction.map" "$tree/cmake/mexfunction.exports" "$tree/cmake/flags.mk" "$pkg/src/"
copy arrays "$pkg/src/arrays" '*.cpp' '*.h'
copy numeric "$pkg/src/numeric" '*.h'
for m in "${modules[@]}"; do
    copy "$m" "$pkg/src/$m" '*.cpp' '*.h' "$m.m"
    copy "$m" "$pkg/inst" '*.m'
    rm -f "$pkg/inst/Contents.m" "$pkg/inst/$m.m"
done
# MATLAB's ver reads a toolbox's release from line 2 of its Contents.m:
# this release and the date NEWS gives it, as build_modules writes it.
release_day=$(git show "$commit:NEWS" | head -n 1 | sed -n 's/^hmmsweep [^ ]* (\([0-9-]*\)).*/\1/p')
version_line="% Version $version $(LC_ALL=C date -u -d "$release_day" +%d-%b-%Y)"
sed -e "2s/.*/$version_line/" "$tree/Contents.m" >"$pkg/inst/Contents.m"
while IFS= read -r d; do
    copy "$d" "$pkg/inst/$d" '*.m'
done < <(cd "$tree" && find +hmmsweep -type d | sort)
copy tests/mcode "$pkg/inst/tests/mcode" '*.m'
# Octave's test and demo find a file by its name on the path, which misses
# the functions of a package folder: for each function of +hmmsweep with
# %! blocks, a file hmmsweep.<name> (no extension: no function, and no file
# that pkg test runs) holds them, so that test hmmsweep.fit and demo
# hmmsweep.fit run them. pkg test itself reads +hmmsweep/<name>.m.
for f in "$tree"/+hmmsweep/*.m; do
    n=$(basename "$f" .m)
    if grep -q '^%!' "$f"; then
        { echo "% The tests and demos of +hmmsweep/$n.m, for test hmmsweep.$n and demo hmmsweep.$n in Octave."
          grep '^%!' "$f"; } >"$pkg/inst/hmmsweep.$n"
    fi
done

# INDEX: the users' functions by category (package/INDEX). Every name it
# lists must be a function of the package, and every function the package
# puts on the path must be listed: the modules, the m-files of inst/ and
# the functions of +hmmsweep. Helpers are not: those of +hmmsweep/+internal.
sed -e "s/@TITLE@/$(sed -n 's/^Title: //p' "$pkg/DESCRIPTION")/" "$tree/package/INDEX" >"$pkg/INDEX"
listed=$(grep '^ ' "$pkg/INDEX" | tr -s ' ' '\n' | sed '/^$/d' | sort)
provided=$( {
    printf '%s\n' "${modules[@]}"
    for f in "$pkg"/inst/*.m; do basename "$f" .m; done
    for f in "$pkg"/inst/+hmmsweep/*.m; do echo "hmmsweep.$(basename "$f" .m)"; done
} | grep -vx Contents | grep -vx 'hmmsweep.Contents' | sort)
if [ "$listed" != "$provided" ]; then
    echo "make-dist: package/INDEX does not list the package's functions:" >&2
    diff <(echo "$listed") <(echo "$provided") >&2 || true
    exit 1
fi

mkdir -p "$out"
tarball=$(cd "$out" && pwd)/$name.tar.gz
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$stamp" --mode=go-w,a+rX \
    -C "$work" -cf - "$name" | gzip -n -9 >"$tarball"
echo "$tarball"
