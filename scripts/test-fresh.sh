#!/usr/bin/env bash
# The fresh-machine check: the README's set-up commands, typed as a newcomer
# types them, in a minimal Debian bookworm root that holds nothing but git,
# make and ca-certificates. Proves that install-deps.sh names every package
# those commands need (a machine where they were installed by hand cannot).
#
# The bare root (debootstrap --variant=minbase, from the archive that this
# machine's apt configuration names) is cached as a tarball under
# $HMMSWEEP_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/hmmsweep), and so
# are the .deb files the runs download; each run unpacks a new copy, mounts
# /proc and binds /dev into it, clones the committed HEAD of this tree into
# it and runs the steps listed in `steps` below. Logs: $HMMSWEEP_FRESH_LOGS
# (default build-fresh/ in this tree), one file per step.
#
# Every mount of a run (the root's, and debootstrap's of the bare root) is
# made in a mount and PID namespace of the run's own (unshare), so none of
# them is ever seen outside it, and none outlives it: when the run ends,
# however it ends, its processes end and its mounts go with them. A run
# that is killed leaves only files, its copy of the root under $TMPDIR
# (default /var/tmp); the next run removes such stale copies first, and
# never one that still has a mount below it.
# Runs as root (debootstrap, chroot, mount and unshare need it).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
suite=bookworm
cache=${HMMSWEEP_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/hmmsweep}
logs=${HMMSWEEP_FRESH_LOGS:-$repo/build-fresh}

say() { echo "test-fresh: $*"; }
die() { echo "test-fresh: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot, mount)"
command -v debootstrap >/dev/null || die "debootstrap is missing: bash scripts/install-deps.sh --fresh"

# ---------------------------------------------------------------------------
# The archive: every "deb" entry of the apt configuration, as "URI SUITE"
# lines, from the one-line format (sources.list, *.list) and the deb822
# format (*.sources); only entries with the main component, as debootstrap
# and our packages need it.
apt_entries() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        # deb [option=value ...] URI SUITE COMPONENT...
        sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" |
            awk '$1 == "deb" { for (i = 4; i <= NF; i++) if ($i == "main") { print $2, $3; break } }'
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        # Stanzas of "Field: value" lines (a value may continue on lines that
        # start with white space), separated by empty lines.
        awk '
            function flush(   t, u, s, nt, nu, ns, i, j, main) {
                if (tolower(f["enabled"]) != "no" && (" " f["types"] " ") ~ / deb / &&
                    (" " f["components"] " ") ~ / main /) {
                    nu = split(f["uris"], u, " "); ns = split(f["suites"], s, " ")
                    for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print u[i], s[j]
                }
                delete f
            }
            /^#/ { next }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]/ { f[key] = f[key] " " $0; next }
            { key = tolower(substr($0, 1, index($0, ":") - 1)); f[key] = substr($0, index($0, ":") + 1) }
            END { flush() }
        ' "$f" | awk '{ $1 = $1; print }'
    done
}

# The archive of the suite itself, and the lines of the fresh root's
# sources.list: the suite and its -updates and -security suites, from the
# archives this machine uses for them.
entries=$(apt_entries | awk '$1 ~ /^(https?|file):/')
mirror=$(awk -v s="$suite" '$2 == s { print $1; exit }' <<<"$entries")
[ -n "$mirror" ] || die "no '$suite' archive with 'main' in /etc/apt/sources.list{,.d}"
root_sources=$(awk -v s="$suite" '$2 == s || $2 == s "-updates" || $2 == s "-security" {
    if (!seen[$0]++) print "deb", $1, $2, "main" }' <<<"$entries")

# ---------------------------------------------------------------------------
# Cleaning up. A directory of ours that may hold a root: end the processes
# whose root is in it, unmount whatever is mounted below it (deepest first),
# and only when nothing is left mounted remove it, never crossing into
# another file system.
processes_in() {
    local p r
    for p in /proc/[0-9]*; do
        r=$(readlink "$p/root" 2>/dev/null) || continue
        case "$r" in "$1" | "$1"/*) echo "${p#/proc/}" ;; esac
    done
}
mounts_below() {
    awk -v d="$1/" 'substr($5, 1, length(d)) == d { print $5 }' /proc/self/mountinfo | sort -r
}
remove_tree() {
    local dir=$1 pids m signal
    case "$dir" in "$tmp_base"/hmmsweep-fresh.* | "$cache"/build.*) ;; *) return 1 ;; esac
    [ -d "$dir" ] || return 0
    for signal in TERM TERM TERM KILL; do
        pids=$(processes_in "$dir")
        [ -n "$pids" ] || break
        # shellcheck disable=SC2086
        kill -s "$signal" $pids 2>/dev/null || true
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            [ -n "$(processes_in "$dir")" ] || break
            sleep 0.5
        done
    done
    for _ in 1 2 3; do
        for m in $(mounts_below "$dir"); do
            umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
        done
    done
    if [ -n "$(mounts_below "$dir")" ]; then
        echo "test-fresh: still mounted below $dir, not removed: $(mounts_below "$dir" | tr '\n' ' ')" >&2
        return 1
    fi
    rm -rf --one-file-system "$dir"
}

tmp_base=$(cd "${TMPDIR:-/var/tmp}" && pwd -P)
mkdir -p "$cache" "$logs"
cache=$(cd "$cache" && pwd -P)

# A process by its id and start time (field 22 of /proc/PID/stat, after the
# command name in parentheses), so that a reused id is not taken for it.
identity() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    echo "$1 $(awk '{ print $20 }' <<<"$stat")"
}
# Whether the run that made DIR (its file "owner") is still going. A copy
# without one is from before runs had owners: nothing runs in it any more.
owner_alive() {
    local pid start
    [ -f "$1/owner" ] && read -r pid start <"$1/owner" || return 1
    [ "$(identity "$pid" 2>/dev/null)" = "$pid $start" ]
}

if [ -z "${HMMSWEEP_FRESH_COPY:-}" ]; then
    # -----------------------------------------------------------------------
    # Outside the namespace: remove the stale copies of earlier runs, make
    # this run's, and run the rest of this script on it in a mount and PID
    # namespace of its own. Whoever kills unshare ends everything in it
    # (--kill-child); a signal to this script is passed on to the run, which
    # then cleans up after itself.
    command -v unshare >/dev/null || die "unshare is missing (util-linux)"
    exec 7>"$cache/roots.lock"
    flock 7
    for stale in "$tmp_base"/hmmsweep-fresh.* "$cache"/build.*; do
        [ -d "$stale" ] || continue
        if owner_alive "$stale"; then
            say "$stale is in use by a run still going (process $(cut -d' ' -f1 "$stale/owner")); left as it is"
            continue
        fi
        remove_tree "$stale" || die "a stale root of an earlier run still has mounts below it; not removed: $stale"
        say "removed the stale root of an earlier run: $stale"
    done
    copy=$(mktemp -d "$tmp_base/hmmsweep-fresh.XXXXXX")
    # In a process group of its own (set -m), so that it may trap SIGINT (an
    # asynchronous command of a script ignores it otherwise) and the
    # terminal's Ctrl-C reaches it once, through this script.
    set -m
    HMMSWEEP_FRESH_COPY=$copy unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
        bash "$repo/scripts/test-fresh.sh" 7>&- &
    ns=$!
    set +m
    identity "$ns" >"$copy/owner"
    flock -u 7
    exec 7>&-
    # shellcheck disable=SC2317
    pass_on() {
        local pids
        pids=$(pgrep -P "$ns" 2>/dev/null) || return 0
        # shellcheck disable=SC2086
        kill -s "$1" $pids 2>/dev/null || true
    }
    trap 'pass_on INT' INT
    trap 'pass_on TERM' TERM
    trap 'pass_on HUP' HUP
    while :; do
        status=0
        wait "$ns" || status=$?
        kill -0 "$ns" 2>/dev/null || break
    done
    [ ! -d "$copy" ] || say "the run was killed (status $status): its copy $copy holds nothing mounted, and the next run removes it"
    exit "$status"
fi

# ---------------------------------------------------------------------------
# Inside the namespace, as its first process (mounts made here stay here).
[ "$$" -eq 1 ] || die "HMMSWEEP_FRESH_COPY is for the script's own run in its namespace"
copy=$HMMSWEEP_FRESH_COPY
case "$copy" in "$tmp_base"/hmmsweep-fresh.*) [ -d "$copy" ] ;; *) false ;; esac ||
    die "not a copy of this script's: $copy"
building=""
child=""
cleanup() {
    local status=$?
    trap - EXIT INT TERM HUP
    [ -z "$child" ] || stop_child
    [ -z "$building" ] || rm -f "$building"
    remove_tree "$copy" || status=1
    say "cleaned up"
    exit "$status"
}
trap cleanup EXIT
# A second signal does not cut the cleanup short.
trap 'trap "" INT TERM HUP; say "interrupted"; exit 130' INT
trap 'trap "" INT TERM HUP; say "terminated"; exit 143' TERM
trap 'trap "" INT TERM HUP; say "hung up"; exit 129' HUP

# Long commands run in the background, in a process group of their own,
# while the script waits, so that a signal reaches the trap at once (and not
# when the command ends) and the trap can end the whole command. Their
# output goes to LOG. run LOG COMMAND...
run() {
    local log=$1 status=0
    shift
    set -m
    "$@" </dev/null >"$log" 2>&1 &
    child=$!
    set +m
    wait "$child" 2>/dev/null || status=$?
    child=""
    return "$status"
}
group_alive() {
    ps -e -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}
stop_child() {
    local signal
    for signal in TERM TERM KILL; do
        kill -s "$signal" -- "-$child" 2>/dev/null || break
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            group_alive "$child" || break 2
            sleep 0.5
        done
    done
    wait "$child" 2>/dev/null || true
    child=""
}

# ---------------------------------------------------------------------------
# The bare root, built once per archive, in this run's copy; the tarball
# reaches the cache by a rename there, whole or not at all.
tarball=$cache/$suite-minbase-$(printf '%s' "$mirror" | sha256sum | cut -c1-12).tar
debs=$cache/debs
mkdir -p "$debs"
if [ ! -s "$tarball" ]; then
    exec 9>"$cache/lock"
    flock 9
    if [ ! -s "$tarball" ]; then
        say "building the bare $suite root (debootstrap --variant=minbase, once)"
        t=$SECONDS
        run "$logs/debootstrap.log" debootstrap --variant=minbase "$suite" "$copy/bare" "$mirror" ||
            die "debootstrap failed (log: $logs/debootstrap.log)"
        rm -f "$copy"/bare/var/cache/apt/archives/*.deb
        rm -f "$cache"/*.tar.partial  # of runs that were killed here
        building=$tarball.partial
        tar -C "$copy/bare" --numeric-owner -cf "$building" .
        mv "$building" "$tarball"
        building=""
        say "cached the bare root in $((SECONDS - t)) s: $tarball"
        remove_tree "$copy/bare" || die "could not remove the bare root after debootstrap"
    fi
    exec 9>&-
fi

root=$copy/root
mkdir "$root"
tar -C "$root" --numeric-owner -xpf "$tarball"
# The root a mount of its own, as a machine's root is (unshare --mount, in
# make test-parallel, changes the propagation of / and needs / to be one),
# and private, so that the mounts below it appear nowhere else.
mount --bind "$root" "$root"
mount --make-private "$root"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
# The network configuration that an installed machine has and a bare root
# lacks: this machine's resolver, and the loopback names.
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
    "$(uname -n)" >"$root/etc/hosts"
printf '%s\n' "$root_sources" >"$root/etc/apt/sources.list"
# Packages downloaded by earlier runs, so that apt need not fetch them again
# (what it installs is the same); hard links where the file system allows.
cp -al "$debs/." "$root/var/cache/apt/archives/" 2>/dev/null ||
    cp -a "$debs/." "$root/var/cache/apt/archives/"

# The commit under test: the committed HEAD of this tree.
commit=$(git -C "$repo" rev-parse HEAD)
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
    say "uncommitted changes in $repo are not part of the check"
git -C "$repo" bundle create "$root/root/hmmsweep.bundle" HEAD 2>/dev/null

# A login shell of root in the fresh root, with a newcomer's environment:
# in_root DIR COMMAND runs COMMAND in DIR (relative to /root).
in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
        TERM="${TERM:-dumb}" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        /bin/bash -lc "cd /root/$1 && $2"
}

# ---------------------------------------------------------------------------
# The steps, in order: each a function that runs in the fresh root. A step
# fails the check by failing.
step_newcomer() {  # what a newcomer has before the README: git, make, certificates
    in_root . 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends git make ca-certificates'
}
step_clone() {
    in_root . "git -c advice.detachedHead=false clone -q hmmsweep.bundle hmmsweep && test \"\$(git -C hmmsweep rev-parse HEAD)\" = $commit"
}
# The README's two set-up commands, exactly as it writes them: the lines of
# the first code block of its section "Two commands on a fresh Debian
# machine" (in the commit under test), without their comments.
readme_setup() {
    git -C "$repo" show "$commit:README.md" | awk '
        /^## Two commands/ { inside = 1; next }
        inside && /^## / { exit }
        inside && /^    [^ ]/ { sub(/^    /, ""); sub(/[ \t]*#.*$/, ""); print; n++; next }
        inside && n > 0 { exit }'
}
mapfile -t setup < <(readme_setup)
[ "${#setup[@]}" -eq 2 ] || die "the README's set-up section holds ${#setup[@]} commands, not 2"
# A command's output, with the check that a newcomer sees no error line, no
# gnuplot encoding warning (a root without LANG is in the C locale) and
# no warning of Octave's about its graphics toolkit (after a success).
quiet() {
    local out status=0
    out=$(in_root "$1" "$2" 2>&1) || status=$?
    echo "$out"
    [ "$status" -eq 0 ] || return "$status"
    if grep -nE '^error:|graphics toolkit is discouraged|iconv failed' <<<"$out"; then
        echo "test-fresh: the lines above are noise in the output of: $2"
        return 1
    fi
}
step_setup_first() { quiet hmmsweep "${setup[0]}"; }
# The users' route brings no build or test tool that it does not use.
step_users_packages() {
    in_root . 'for p in cmake libgtest-dev clang llvm; do
        if dpkg-query -W -f="\${Status}" $p 2>/dev/null | grep -q "install ok installed"; then
            echo "$p was installed by the first command"; exit 1; fi; done; echo "none of cmake, libgtest-dev, clang, llvm"'
}
step_demo_images() {
    in_root hmmsweep 'ls -l build/demo/vbhmm_fit.png build/demo/hmm_clusters.png && test -s build/demo/vbhmm_fit.png && test -s build/demo/hmm_clusters.png'
}
step_setup_second() { quiet hmmsweep "${setup[1]}"; }
# The users' part of the README, in a clone of its own (no build/ there,
# so run_tests finds the modules that build_modules made).
step_user_build() {
    in_root . 'git -c advice.detachedHead=false clone -q hmmsweep.bundle hmmsweep-user' &&
        quiet hmmsweep-user 'octave-cli --no-history --eval "build_modules" && ls seqsweep/seqsweep.mex pairsweep/pairsweep.mex'
}
step_user_tests() {
    # octave-cli exits 0 whatever the count: the closing line decides.
    local out
    out=$(quiet hmmsweep-user "octave-cli --no-history --eval \"addpath('tests/mcode'); run_tests\"") || { echo "$out"; return 1; }
    echo "$out"
    grep -qE '^[0-9]+ passed, 0 failed( \([0-9]+ skipped, named above\))?$' <<<"$out"
}
# The Octave package as a user installs it: the tarball that make dist
# makes, in a folder of its own, then pkg install, pkg load and one demo.
step_package_demo() {
    in_root hmmsweep 'make dist && mkdir -p ../package-user && cp build/dist/hmmsweep-*.tar.gz ../package-user/' &&
        quiet package-user "octave-cli --no-history --eval \"pkg install hmmsweep-\$(cat ../hmmsweep/VERSION).tar.gz; pkg load hmmsweep; hmmsweep.demo_fit\" && ls -l vbhmm_fit.png && test -s vbhmm_fit.png"
}
steps=(newcomer clone setup_first users_packages demo_images setup_second user_build user_tests package_demo)

# The packages this run downloaded, for the next runs (what is cached
# already stays as it is).
keep_debs() {
    cp -aln "$root/var/cache/apt/archives/"*.deb "$debs/" 2>/dev/null ||
        cp -an "$root/var/cache/apt/archives/"*.deb "$debs/" 2>/dev/null || true
}

say "commit $commit in a fresh $suite root ($copy); logs in $logs"
say "the README's set-up commands: ${setup[0]}; ${setup[1]}"
start=$SECONDS
passed=0
failed=""
for s in "${steps[@]}"; do
    t=$SECONDS
    if run "$logs/$s.log" "step_$s"; then
        say "$s: ok ($((SECONDS - t)) s)"
        passed=$((passed + 1))
    else
        say "$s: FAILED ($((SECONDS - t)) s); the end of $logs/$s.log:"
        tail -n 40 "$logs/$s.log" | sed 's/^/    /' >&2
        failed=$s
        break
    fi
done
keep_debs
say "$((SECONDS - start)) s for the steps in the fresh root"
if [ -n "$failed" ]; then
    say "failed at step $failed; the steps after it did not run"
    echo "test-fresh: $passed passed, 1 failed"
    exit 1
fi
echo "test-fresh: $passed passed, 0 failed"
